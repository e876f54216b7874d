// Link resolution: keys in link fields turned into the linkable objects of one scope value.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra {

class Any;
class DataField;
class DataObject;
class Type;
template <typename T> class Array;

// Told of errors in linked data; not counted. `scope` is the resolver's scope value, `index`
// an array index or -1.
class LinkErrorHandler {
public:
   virtual void UnsetKey(Any* scope, const DataField* field, DataObject* linkable) = 0;
   virtual void EmptyKey(Any* scope, const DataField* field, DataObject* linkable) = 0;
   virtual void DuplicateKey(Any* scope, const std::string& key, const DataField* field,
                             DataObject* linkable, DataObject* existing) = 0;
   // `field` may be null.
   virtual void EmptyLink(Any* scope, const DataField* field, int32_t index) = 0;
   virtual void UnresolvedLink(Any* scope, const std::string& key, int32_t index) = 0;
   virtual void TypeMismatch(Any* scope, const Type* expectedType, DataObject* linkable,
                             int32_t index) = 0;

protected:
   ~LinkErrorHandler() = default;
};

// Logs each error with the scope at panic level and returns: linked data comes from peers, so
// an error leaves a null result or a linkable out, and never stops the process.
class PanicLinkErrorHandler : public LinkErrorHandler {
public:
   void UnsetKey(Any* scope, const DataField* field, DataObject* linkable) override;
   void EmptyKey(Any* scope, const DataField* field, DataObject* linkable) override;
   void DuplicateKey(Any* scope, const std::string& key, const DataField* field,
                     DataObject* linkable, DataObject* existing) override;
   void EmptyLink(Any* scope, const DataField* field, int32_t index) override;
   void UnresolvedLink(Any* scope, const std::string& key, int32_t index) override;
   void TypeMismatch(Any* scope, const Type* expectedType, DataObject* linkable,
                     int32_t index) override;
};

// The linkables of one scope (objects with a "key" in fields flagged linkable), found when the
// resolver is made. Used by one thread at a time.
class LinkResolver : public virtual Pelion::Object {
public:
   // Enters the object under its key unless the key is taken.
   virtual void AddLinkable(DataObject* linkable) = 0;
   virtual void RemoveLinkable(DataObject* linkable) = 0;
   // Null (after telling the handler) for an empty or unknown key; no reference is added.
   virtual DataObject* Resolve(const std::string& key) = 0;
   // One result per key, null where Resolve gives null.
   virtual void ResolveAll(const Array<std::string>* keys, std::vector<DataObject*>& out) = 0;
   virtual void ReportTypeMismatch(const Type* expectedType, DataObject* linkable,
                                   int32_t index) = 0;
};

// The handler must outlive the resolver.
void CreateLinkResolver(Any* scope, LinkErrorHandler* handler, Pelion::Ref<LinkResolver>& out);

} // namespace Ostra
