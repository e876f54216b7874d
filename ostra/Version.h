// API versions and the process-wide version map.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <string>
#include <vector>

namespace Ostra {

class ManagedMethod;
class Type;

// Versions are made by the version map and live until the process ends. They are filled
// during start-up and read without a lock afterwards.
class Version {
public:
   virtual const std::string& GetName() const = 0;
   virtual const std::string& GetVersionName() const = 0;
   // Whether `other` is in this version's compatible set.
   virtual bool IsCompatible(const Version* other) const = 0;
   // The compatible versions, this one first, then the nearest predecessors.
   virtual void GetCompatibleVersions(std::vector<Version*>& out) const = 0;
   virtual const std::string& GetNamespace() const = 0;
   virtual const std::string& GetVersionId() const = 0;
   virtual bool IsNamespaceDefault() const = 0;
   // The type or method of that wire name seen from this version; NotFoundException when
   // none. "ArrayOf" + name gives the array type.
   virtual Type* FindType(const std::string& wireName) const = 0;
   virtual Pelion::Ref<ManagedMethod> FindMethod(const std::string& wireName) const = 0;
   // The version's task type, or null.
   virtual Type* GetTaskType() const = 0;
   // Managed types of this version also find task methods without "_Task".
   virtual bool GetSecondFlag() const = 0;
   virtual bool IsInternal() const = 0;
   virtual const std::string& GetFallbackNamespace() const = 0;
   virtual Version* GetPublicVersion() const = 0;
   virtual Version* GetInternalVersion() const = 0;

protected:
   virtual ~Version() = default;
};

// Every operation runs under the map's one lock.
class VersionMap : public virtual Pelion::Object {
public:
   // Registers a version from its record; a second record for one name changes nothing.
   virtual void AddVersion(const std::string& name, const std::string& ns,
                           const std::string& versionId, bool namespaceDefault,
                           const std::string& taskType, bool secondFlag,
                           const std::string& fallbackNs) = 0;
   // Adds `b` to `a`'s compatible set (once).
   virtual void AddCompatibleVersion(const std::string& a, const std::string& b) = 0;
   // Adds `b` and then every version `b` is compatible with to `a`.
   virtual void AddCompatibleVersions(const std::string& a, const std::string& b) = 0;
   // Gets or, while the types start, creates the version of that name.
   virtual Version* GetVersion(const std::string& name) = 0;
   virtual Version* GetInternalVersion(const std::string& name) = 0;
   virtual Version* FindNamespaceVersion(const std::string& ns) = 0;
   virtual Version* FindVersion(const std::string& ns, const std::string& versionId) = 0;
   // Enters the type, and a managed type's methods, into the versions they belong to.
   virtual void RegisterType(Type* type) = 0;
   // Takes out what RegisterType entered for the type, so a removed type is not found.
   virtual void UnregisterType(Type* type) = 0;
};

// The process-wide map, made on first use.
VersionMap* GetVersionMap();
Version* GetVersion(const std::string& name);
Version* GetInternalVersion(const std::string& name);
Version* FindNamespaceVersion(const std::string& ns);
Version* FindVersion(const std::string& ns, const std::string& versionId);
// The namespace written as "urn:" + namespace: the version's own, or its fallback when empty.
const std::string& GetVersionNamespace(const Version* version);

// Set by the bootstrap once every package's versions exist; unknown names are errors then.
void SetVersionsComplete();

} // namespace Ostra
