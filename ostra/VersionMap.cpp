// API versions, their internal twins and the process-wide version map.
#include "ostra/Version.h"

#include "ostra/ArrayType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Type.h"
#include "ostra/TypeMap.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/MutexLocker.h"

#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace Ostra {

namespace {

// Holds every API version by name, together with an internal twin for each one that has a record,
// and answers wire-name lookups from the point of view of a version. Records, compatibility pairs
// and types fill the versions during start-up; a version may be named before its record arrives
// and is then completed in place, so pointers to it stay good. FindType and FindMethod walk the
// version's compatible list in order, which makes the order of the AddCompatible calls the search
// order. Once SetVersionsComplete has run, GetVersion no longer creates unknown names.
std::atomic<bool> versionsComplete{false};
const std::string kInternal = "internal";

class InternalVersionImpl;

// A public version. `compatibleSet` and `compatible` hold the same members, the set for the
// membership test and the vector for the search order. Lookups search only that list, so a version
// must be added to its own set, and first, for its own types to be found ahead of older ones.
class VersionImpl final : public Version {
public:
   explicit VersionImpl(std::string name)
       : name(std::move(name)), compatibleSet(10), types(10), methods(10) {
      compatibleSet.max_load_factor(1.0f);
      types.max_load_factor(1.0f);
      methods.max_load_factor(1.0f);
   }

   const std::string& GetName() const override { return name; }
   const std::string& GetVersionName() const override { return name; }
   bool IsCompatible(const Version* other) const override {
      return compatibleSet.count(other) != 0;
   }
   void GetCompatibleVersions(std::vector<Version*>& out) const override { out = compatible; }
   const std::string& GetNamespace() const override { return ns; }
   const std::string& GetVersionId() const override { return versionId; }
   bool IsNamespaceDefault() const override { return namespaceDefault; }
   Type* FindType(const std::string& wireName) const override;
   Pelion::Ref<ManagedMethod> FindMethod(const std::string& wireName) const override;
   // Resolved on first request instead of in AddVersion, because LookupType may run the type map's
   // finishing pass. Racing callers store the same pointer; an empty name gives null, and an
   // unknown one throws with nothing cached.
   Type* GetTaskType() const override {
      Type* cached = taskType.load(std::memory_order_acquire);
      if (cached == nullptr && !taskTypeName.empty()) {
         cached = GetTypeMap()->LookupType(taskTypeName);
         taskType.store(cached, std::memory_order_release);
      }
      return cached;
   }
   bool GetSecondFlag() const override { return secondFlag; }
   bool IsInternal() const override { return false; }
   const std::string& GetFallbackNamespace() const override { return fallbackNs; }
   Version* GetPublicVersion() const override { return const_cast<VersionImpl*>(this); }
   Version* GetInternalVersion() const override;

   std::string name;
   std::string ns;
   std::string versionId;
   std::string taskTypeName;
   std::string fallbackNs;
   mutable std::atomic<Type*> taskType{nullptr};
   std::unordered_set<const Version*> compatibleSet;
   std::vector<Version*> compatible;
   std::unordered_map<std::string, Type*> types;
   std::unordered_map<std::string, Pelion::Ref<ManagedMethod>> methods;
   // Null until AddVersion has run for this name; the object belongs to the map's `internals`.
   InternalVersionImpl* internal = nullptr;
   bool namespaceDefault = false;
   bool secondFlag = false;
   // Tells a version filled from its record from one that exists only because its name was
   // mentioned.
   bool initialized = false;
};

// The internal twin of a public version. It forwards to the public one except for the namespaces,
// which carry the "internal" prefix. Both share one name, so only IsInternal or the pointer tells
// them apart. The strings are copied in the constructor, so the public version's fields must be
// filled before the twin is made.
class InternalVersionImpl final : public Version {
public:
   explicit InternalVersionImpl(VersionImpl* publicVersion)
       : publicVersion(publicVersion),
         ns(publicVersion->ns.empty() ? std::string() : kInternal + publicVersion->ns),
         versionId(publicVersion->versionId), fallbackNs(kInternal + publicVersion->fallbackNs) {}

   const std::string& GetName() const override { return publicVersion->GetName(); }
   const std::string& GetVersionName() const override { return publicVersion->GetName(); }
   bool IsCompatible(const Version* other) const override {
      // Compatible sets hold public versions and compare pointers, so a twin has to be unwrapped
      // before the test.
      return publicVersion->IsCompatible(other->IsInternal() ? other->GetPublicVersion() : other);
   }
   void GetCompatibleVersions(std::vector<Version*>& out) const override;
   const std::string& GetNamespace() const override { return ns; }
   const std::string& GetVersionId() const override { return versionId; }
   bool IsNamespaceDefault() const override { return publicVersion->IsNamespaceDefault(); }
   Type* FindType(const std::string& wireName) const override {
      return publicVersion->FindType(wireName);
   }
   Pelion::Ref<ManagedMethod> FindMethod(const std::string& wireName) const override {
      return publicVersion->FindMethod(wireName);
   }
   Type* GetTaskType() const override { return publicVersion->GetTaskType(); }
   bool GetSecondFlag() const override { return publicVersion->GetSecondFlag(); }
   bool IsInternal() const override { return true; }
   const std::string& GetFallbackNamespace() const override { return fallbackNs; }
   Version* GetPublicVersion() const override { return publicVersion; }
   Version* GetInternalVersion() const override { return const_cast<InternalVersionImpl*>(this); }

private:
   VersionImpl* publicVersion;
   std::string ns;
   std::string versionId;
   std::string fallbackNs;
};

Version* VersionImpl::GetInternalVersion() const {
   return internal;
}

std::string Capitalized(const std::string& name) {
   std::string out = name;
   if (!out.empty()) {
      out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
   }
   return out;
}

const char kArrayPrefix[] = "ArrayOf";

Type* VersionImpl::FindType(const std::string& wireName) const {
   // The size of the array counts the terminating null, hence the minus one: the prefix is 7
   // characters, and "ArrayOfDynamicData" leaves the key "DynamicData".
   size_t prefix = sizeof(kArrayPrefix) - 1;
   bool array = wireName.size() >= prefix && wireName.compare(0, prefix, kArrayPrefix) == 0;
   std::string key = array ? wireName.substr(prefix) : wireName;
   for (const Version* version : compatible) {
      // The cast relies on the compatible list holding public versions only, which AddCompatible's
      // callers ensure.
      const auto& map = static_cast<const VersionImpl*>(version)->types;
      auto it = map.find(key);
      if (it != map.end()) {
         return array ? static_cast<Type*>(it->second->GetArrayType()) : it->second;
      }
   }
   throw Pelion::NotFoundException();
}

// The first compatible version holding the exact wire name wins. Unlike types, methods have no
// capitalised alias, and a task name without "_Task" is not tried here.
Pelion::Ref<ManagedMethod> VersionImpl::FindMethod(const std::string& wireName) const {
   for (const Version* version : compatible) {
      const auto& map = static_cast<const VersionImpl*>(version)->methods;
      auto it = map.find(wireName);
      if (it != map.end()) {
         return it->second;
      }
   }
   throw Pelion::NotFoundException();
}

class VersionMapImpl final : public VersionMap, public Pelion::System::LockableObjectImpl {
public:
   VersionMapImpl() {
      // With no namespace and no id, version0 is entered under its fallback alone: "tovan25" for
      // itself and "internaltovan25" for its twin. The second call puts it in its own compatible
      // set.
      AddVersion("nalva.version.version0", "", "", false, "", false, "tovan25");
      AddCompatibleVersion("nalva.version.version0", "nalva.version.version0");
   }

   void AddVersion(const std::string& name, const std::string& ns, const std::string& versionId,
                   bool namespaceDefault, const std::string& taskType, bool secondFlag,
                   const std::string& fallbackNs) override {
      Pelion::System::MutexLocker guard(this);
      VersionImpl* version = GetOrCreate(name);
      // GetOrCreate may return a version made earlier by name alone, which is filled in now; one
      // that already had its record is left as it is.
      if (version->initialized) {
         return;
      }
      std::string key = ns.empty() ? fallbackNs : ns;
      // Namespace "x" with id "2" gives "x/2" for the public version and "internalx/2" for the
      // twin. FindVersion builds its key the same way.
      std::string idKey = key + "/" + versionId;
      bool byId = !versionId.empty();
      // Both keys are checked because a namespace that itself begins with "internal" could meet
      // another version's twin. The checks come before the fields are written, so a refused record
      // leaves the version uninitialised.
      if (byId &&
          (byNamespaceAndId.count(idKey) != 0 || byNamespaceAndId.count(kInternal + idKey) != 0)) {
         throw Pelion::AlreadyExistsException();
      }
      // A version without an id claims the bare namespace in every case, one with an id only as
      // the namespace default.
      bool byNamespace = versionId.empty() || namespaceDefault;
      auto existing = byNamespace ? byNamespaceOnly.find(key) : byNamespaceOnly.end();
      // Two defaults with ids cannot share a namespace. A holder that is not the default does not
      // cause an error; it is replaced further down.
      if (byNamespace && existing != byNamespaceOnly.end() && byId &&
          existing->second->IsNamespaceDefault()) {
         throw Pelion::AlreadyExistsException();
      }
      version->ns = ns;
      version->versionId = versionId;
      version->taskTypeName = taskType;
      version->fallbackNs = fallbackNs;
      version->namespaceDefault = namespaceDefault;
      version->secondFlag = secondFlag;
      version->initialized = true;
      auto& twin = internals[name];
      // Made only after the fields above are set, since the twin copies its namespaces and id from
      // them.
      twin = std::make_unique<InternalVersionImpl>(version);
      version->internal = twin.get();
      if (byId) {
         byNamespaceAndId[idKey] = version;
         byNamespaceAndId[kInternal + idKey] = twin.get();
      }
      // A free namespace goes to the newcomer. A taken one changes hands only if the newcomer has
      // an id, which here means it is the default; a version without an id leaves the earlier
      // holder in place.
      if (byNamespace && (existing == byNamespaceOnly.end() || byId)) {
         byNamespaceOnly[key] = version;
         byNamespaceOnly[kInternal + key] = twin.get();
      }
   }

   void AddCompatibleVersion(const std::string& a, const std::string& b) override {
      Pelion::System::MutexLocker guard(this);
      // Either version may still lack its record, so missing ones are created;
      // AddCompatibleVersions instead throws for a name not yet known.
      AddCompatible(GetOrCreate(a), GetOrCreate(b));
   }

   void AddCompatibleVersions(const std::string& a, const std::string& b) override {
      Pelion::System::MutexLocker guard(this);
      VersionImpl* newer = Find(a, "AddCompatibleVersions");
      VersionImpl* older = Find(b, "AddCompatibleVersions");
      AddCompatible(newer, older);
      // Takes what `older` has at this moment; additions made to it later do not reach `newer`, so
      // older versions must be completed first. If `newer` lists C and `older` lists B, A, the
      // result is C, B, A, the repeated B being ignored.
      std::vector<Version*> inherited = older->compatible;
      for (Version* v : inherited) {
         AddCompatible(newer, v);
      }
   }

   Version* GetVersion(const std::string& name) override {
      Pelion::System::MutexLocker guard(this);
      auto it = byName.find(name);
      if (it != byName.end()) {
         return it->second.get();
      }
      // During start-up an unknown name yields an empty version that its record fills later.
      // Afterwards the same name is an error.
      if (versionsComplete.load(std::memory_order_acquire)) {
         throw Pelion::NotFoundException("GetOrCreateVersion: versionName = " + name);
      }
      return GetOrCreate(name);
   }

   Version* GetInternalVersion(const std::string& name) override {
      Pelion::System::MutexLocker guard(this);
      auto it = internals.find(name);
      if (it == internals.end()) {
         throw Pelion::NotFoundException("GetInternalVersion: versionName = " + name);
      }
      return it->second.get();
   }

   Version* FindNamespaceVersion(const std::string& ns) override {
      Pelion::System::MutexLocker guard(this);
      // The key may be a plain or an "internal" namespace, or a fallback for versions without one,
      // so the result can be a twin. Unknown keys give null, not an exception.
      auto it = byNamespaceOnly.find(ns);
      return it == byNamespaceOnly.end() ? nullptr : it->second;
   }

   Version* FindVersion(const std::string& ns, const std::string& versionId) override {
      Pelion::System::MutexLocker guard(this);
      auto it = byNamespaceAndId.find(ns + "/" + versionId);
      return it == byNamespaceAndId.end() ? nullptr : it->second;
   }

   void RegisterType(Type* type) override {
      Pelion::System::MutexLocker guard(this);
      // The type's own version must be a public one, since this cast does not unwrap a twin as the
      // method loop below does.
      auto* version = static_cast<VersionImpl*>(type->GetVersion());
      const std::string& wire = type->GetWireName();
      // The first type with a wire name in a version keeps it; a later one is left out without an
      // error. The capitalised alias lets "dynamicData" be found as "DynamicData" too.
      if (version->types.count(wire) == 0) {
         version->types.emplace(wire, type);
         version->types[Capitalized(wire)] = type;
      }
      auto* managed = dynamic_cast<ManagedObjectType*>(type);
      if (managed == nullptr) {
         return;
      }
      std::vector<ManagedMethod*> methods;
      managed->GetMethods(methods, false);
      for (ManagedMethod* method : methods) {
         if (method == nullptr) {
            continue;
         }
         // A method is entered in its own version, not its type's, so one introduced later than
         // its type is found only from versions compatible with that later version.
         auto* owner = static_cast<VersionImpl*>(method->GetVersion()->GetPublicVersion());
         // Methods of all managed types share one table per version, so a wire name may occur only
         // once in it.
         if (!owner->methods.emplace(method->GetWireName(), method).second) {
            throw Pelion::AlreadyExistsException();
         }
      }
   }

   void UnregisterType(Type* type) override {
      Pelion::System::MutexLocker guard(this);
      auto* version = static_cast<VersionImpl*>(type->GetVersion());
      for (const std::string& wire : {type->GetWireName(), Capitalized(type->GetWireName())}) {
         auto it = version->types.find(wire);
         // Entries held by another type stay, as when this type lost the name at registration. If
         // the wire name is already capitalised, the second pass finds nothing.
         if (it != version->types.end() && it->second == type) {
            version->types.erase(it);
         }
      }
      auto* managed = dynamic_cast<ManagedObjectType*>(type);
      if (managed == nullptr) {
         return;
      }
      std::vector<ManagedMethod*> methods;
      managed->GetMethods(methods, false);
      for (ManagedMethod* method : methods) {
         if (method == nullptr) {
            continue;
         }
         auto* owner = static_cast<VersionImpl*>(method->GetVersion()->GetPublicVersion());
         auto it = owner->methods.find(method->GetWireName());
         if (it != owner->methods.end() && it->second.Get() == method) {
            owner->methods.erase(it);
         }
      }
   }

private:
   // The caller holds the lock, except that nothing else can see the map yet during construction.
   // Versions sit behind unique_ptr, so their addresses survive later insertions and type objects
   // can keep them.
   VersionImpl* GetOrCreate(const std::string& name) {
      auto& slot = byName[name];
      if (!slot) {
         slot = std::make_unique<VersionImpl>(name);
      }
      return slot.get();
   }
   VersionImpl* Find(const std::string& name, const char* operation) {
      auto it = byName.find(name);
      if (it == byName.end()) {
         throw Pelion::NotFoundException(std::string(operation) + ": versionName = " + name);
      }
      return it->second.get();
   }
   static void AddCompatible(VersionImpl* a, Version* b) {
      // The set turns away repeats, so the vector keeps each member at its first position, and
      // with it the search order.
      if (a->compatibleSet.insert(b).second) {
         a->compatible.push_back(b);
      }
   }

   std::map<std::string, std::unique_ptr<VersionImpl>> byName;
   std::map<std::string, std::unique_ptr<InternalVersionImpl>> internals;
   // This table and the next only point at versions owned by the two maps above.
   std::map<std::string, Version*> byNamespaceOnly;
   std::map<std::string, Version*> byNamespaceAndId;
};

std::atomic<VersionMapImpl*> theMap{nullptr};

VersionMapImpl* GetMapImpl() {
   VersionMapImpl* map = theMap.load(std::memory_order_acquire);
   if (map != nullptr) {
      return map;
   }
   // Racing first callers may each build a map, and the exchange publishes one. The constructor
   // must not go through GetVersionMap: `theMap` is still null then, so the call would build yet
   // another map.
   auto* made = new VersionMapImpl();
   made->IncRef();
   if (theMap.compare_exchange_strong(map, made, std::memory_order_acq_rel)) {
      return made;
   }
   // The failed exchange has loaded the winner into `map`; the reference taken above on the losing
   // map is given back.
   made->DecRef();
   return map;
}

void InternalVersionImpl::GetCompatibleVersions(std::vector<Version*>& out) const {
   std::vector<Version*> members;
   publicVersion->GetCompatibleVersions(members);
   out.clear();
   for (Version* member : members) {
      // Twins are looked up by the shared name, taking the map's lock for each member. A
      // compatible version that never had its record has no twin, and the lookup throws.
      out.push_back(GetMapImpl()->GetInternalVersion(member->GetName()));
   }
}

} // namespace

VersionMap* GetVersionMap() {
   return GetMapImpl();
}

Version* GetVersion(const std::string& name) {
   return GetMapImpl()->GetVersion(name);
}

Version* GetInternalVersion(const std::string& name) {
   return GetMapImpl()->GetInternalVersion(name);
}

Version* FindNamespaceVersion(const std::string& ns) {
   return GetMapImpl()->FindNamespaceVersion(ns);
}

Version* FindVersion(const std::string& ns, const std::string& versionId) {
   return GetMapImpl()->FindVersion(ns, versionId);
}

const std::string& GetVersionNamespace(const Version* version) {
   // The twin of a version without a namespace also has an empty one, so it falls back too:
   // version0's twin gives "internaltovan25". The reference points into the version itself.
   return version->GetNamespace().empty() ? version->GetFallbackNamespace()
                                          : version->GetNamespace();
}

void SetVersionsComplete() {
   // Must follow the last GetVersion call that may name a version ahead of its record, because
   // such a call throws from here on.
   versionsComplete.store(true, std::memory_order_release);
}

} // namespace Ostra
