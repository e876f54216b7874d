// The client-side mirror of a remote server's managed objects, fed by its collector's updates.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/Any.h"
#include "ostra/Array.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <functional>
#include <string>

namespace Ostra {

class RemoteCollector;

// Called with the new value of a property (null for one without value), under the cache's
// lock: it must not call back into the same cache.
using PropertyCacheListener = std::function<void(Any* value)>;

class PropertyCache : public virtual Pelion::Object {
public:
   // Applies a batch of object updates and filters their change sets in place down to what
   // really changed, whole-property changes converted into changes by path once the coarse
   // conversion is on.
   virtual void Update(DataArray<Core::PropertyCollector::ObjectUpdate>* objectSet) = 0;
   // A clone of the cached value of property `name` of object `moid`, or null when it is not
   // cached (or cached without value). Never throws for a missing object or property.
   virtual void GetProperty(const std::string& moid, const std::string& name,
                            Pelion::Ref<Any>& result) = 0;
   virtual void AddListener(const PropertyCacheListener& listener) = 0;
};

void CreatePropertyCache(bool coarseConversion, Pelion::Ref<PropertyCache>& result);
// An update the cache cannot apply to its copy of an object (the data comes from a peer)
// drops that copy; with `remote`, the object is then read again from the server, its whole
// properties taking the place of the update's changes.
void CreatePropertyCache(bool coarseConversion, RemoteCollector* remote,
                         Pelion::Ref<PropertyCache>& result);

} // namespace Ostra
