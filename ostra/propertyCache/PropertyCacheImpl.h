// The property cache: last known values of the properties of a remote server's objects.
#pragma once

#include "ostra/propertyCache/PropertyCache.h"
#include "ostra/propertyCache/RemoteCollector.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/ObjectImpl.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ostra {

class ManagedProperty;

class PropertyCacheImpl : public PropertyCache, public Pelion::ObjectImpl {
public:
   // `remote` may be null: an object whose update cannot be applied then stays out of the
   // cache until its next update.
   PropertyCacheImpl(bool coarseConversion, RemoteCollector* remote);

   void Update(DataArray<Core::PropertyCollector::ObjectUpdate>* objectSet) override;
   void GetProperty(const std::string& moid, const std::string& name,
                    Pelion::Ref<Any>& result) override;
   void AddListener(const PropertyCacheListener& listener) override;

private:
   using ObjectUpdate = Core::PropertyCollector::ObjectUpdate;
   using Change = Core::PropertyCollector::Change;
   using Changes = DataArray<Change>;
   // Property name → value; null for a property known to be unset.
   using PropertyMap = std::unordered_map<std::string, Pelion::Ref<Any>>;
   // Managed-object id → its properties.
   using ObjectMap = std::unordered_map<std::string, PropertyMap>;

   // An object dropped from the cache in this batch, to be read again.
   struct Dropped {
      Pelion::Ref<ObjectUpdate> update;
      std::vector<std::string> names;
   };

   static PropertyMap NewPropertyMap();

   // Every change of one enter or modify; throws when one cannot be applied.
   void ApplyObjectUpdate(ObjectUpdate* update, PropertyMap& props);
   // The whole-property change at `j`; returns where the scan goes on.
   size_t ApplyWholeChange(ObjectUpdate* update, PropertyMap& props, Changes* changes, size_t j);
   // Stores the whole value of a change and logs it.
   void StoreWhole(const std::string& id, Change* change, Pelion::Ref<Any>& slot);
   // Replaces the whole change at `j` with changes by path; false leaves the change set as it
   // was when a path cannot be fetched from the new value.
   bool ConvertWholeChange(const std::string& id, const ManagedProperty* prop, Change* change,
                           const Ostra::DiffResult& diff, Changes* changes, size_t j, size_t& p);
   // False, with `error` set, when the change cannot be applied now.
   bool ApplyPartialChange(const MoRef* obj, PropertyMap& props, Change* change, bool& changed,
                           std::string& error);
   void CallListeners(Any* value);
   // Takes the object out after an update it could not apply, keeping what is needed to read
   // it again.
   void DropObject(ObjectUpdate* update, std::vector<Dropped>& dropped);
   // Reads a dropped object from the remote server and caches its whole properties; called
   // without the lock.
   void ReadAgain(const Dropped& dropped);
   void InstallContent(const Dropped& dropped, Core::PropertyCollector::ObjectContent* content);

   ObjectMap _objects;
   bool _coarseConversion;
   std::vector<PropertyCacheListener> _listeners;
   Pelion::Ref<Pelion::System::Mutex> _lock;
   const Pelion::Ref<RemoteCollector> _remote;
};

} // namespace Ostra
