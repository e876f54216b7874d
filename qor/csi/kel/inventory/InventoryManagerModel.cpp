// The model's datastore and host bookkeeping, with the inventory lock held.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "qor/common/QorLocker.h"

namespace Csi::Inventory {
namespace {

const char kAddDatastores[] = "[InventoryManagerImpl::AddDatastoresLocked]";
const char kRemoveDatastore[] = "[InventoryManagerImpl::RemoveDatastoreLocked]";

} // namespace

void InventoryManagerImpl::AddDatastoresLocked(DatastoreList& list, const std::string& hostId) {
   DatastoreSet& onHost = hostDatastores[hostId];
   for (Pelion::Ref<Datastore>& datastore : list) {
      if (datastore->path.empty() || datastore->kovdMoId.empty()) {
         InvtLog(Pelion::Service::kLogWarning,
                 "%1 Invalid id (%2) or hostMoId (%3) for datastore %4. Skip", kAddDatastores,
                 datastore->kovdMoId, hostId, datastore->path);
         continue;
      }
      InvtLog(Pelion::Service::kLogVerbose, "%1 Adding %2 (%3) datastore to host %4",
              kAddDatastores, datastore->path, datastore->kovdMoId, hostId);
      const auto stored = datastores.find(datastore->path);
      if (stored != datastores.end()) {
         stored->second->mountHosts.insert(hostId);
         if (!datastore->kovdMoId.empty()) {
            stored->second->kovdMoId = datastore->kovdMoId;
         }
         datastore = stored->second;
      } else {
         datastores[datastore->path] = datastore;
         datastoresByMoId[datastore->kovdMoId] = datastore;
      }
      onHost.insert(datastore);
   }
}

bool InventoryManagerImpl::RemoveDatastoreLocked(const std::string& path,
                                                 const std::string& hostId) {
   InvtLog(Pelion::Service::kLogVerbose, "%1 Removing datastore %2 from host %3 ", kRemoveDatastore,
           path, hostId);
   const auto onHost = hostDatastores.find(hostId);
   if (onHost == hostDatastores.end()) {
      InvtLog(Pelion::Service::kLogError, "%1 Could not find host %2", kRemoveDatastore, hostId);
      return false;
   }
   const auto stored = datastores.find(path);
   if (stored == datastores.end()) {
      InvtLog(Pelion::Service::kLogError, "%1 Could not find datastore %2 for host %3",
              kRemoveDatastore, path, hostId);
      return false;
   }
   const Pelion::Ref<Datastore> datastore = stored->second;
   if (onHost->second.erase(datastore) == 0) {
      InvtLog(Pelion::Service::kLogError, "%1 %2", kRemoveDatastore, path);
   }
   if (onHost->second.empty()) {
      hostDatastores.erase(onHost);
   }
   datastore->mountHosts.erase(hostId);
   if (!datastore->mountHosts.empty()) {
      datastore->accessibleHosts.erase(hostId);
      InvtLog(Pelion::Service::kLogVerbose, "%1 Datastore %2 still on %3 hosts", kRemoveDatastore,
              path, uint64_t(datastore->mountHosts.size()));
      return false;
   }
   // The id map may name a newer record for the id; only this one leaves.
   const auto byId = datastoresByMoId.find(datastore->kovdMoId);
   if (byId != datastoresByMoId.end() && byId->second == datastore) {
      datastoresByMoId.erase(byId);
   }
   datastores.erase(stored);
   InvtLog(Pelion::Service::kLogVerbose, "%1 Removed %2 from inventory", kRemoveDatastore, path);
   return true;
}

void InventoryManagerImpl::RemoveDatastoresLocked(const std::set<std::string>& paths,
                                                  const std::string& hostId) {
   for (const std::string& path : paths) {
      RemoveDatastoreLocked(path, hostId);
   }
}

void InventoryManagerImpl::RemoveHostsLocked(const std::set<std::string>& hostIds) {
   for (const std::string& hostId : hostIds) {
      const auto onHost = hostVms.find(hostId);
      if (onHost != hostVms.end()) {
         const VmSet held = onHost->second;
         for (const Pelion::Ref<Vm>& vm : held) {
            RemoveVmLocked(vm->id, hostId, true);
         }
      }
      const auto mounted = hostDatastores.find(hostId);
      if (mounted != hostDatastores.end()) {
         std::set<std::string> paths;
         for (const Pelion::Ref<Datastore>& datastore : mounted->second) {
            paths.insert(datastore->path);
         }
         RemoveDatastoresLocked(paths, hostId);
      }
      hosts.erase(hostId);
      hostVms.erase(hostId);
   }
}

void InventoryManagerImpl::RemoveHosts(const std::set<std::string>& hostIds) {
   QorLocker hold(*inventoryLock);
   RemoveHostsLocked(hostIds);
}

} // namespace Csi::Inventory
