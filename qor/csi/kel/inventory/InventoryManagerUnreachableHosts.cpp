// The update queue's step for the power-on list of a host that is up but whose agent is
// silent: a master that never heard from that host (it took over from it) learns there where
// the VMs run that no host reports, so that it does not start them a second time.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/InventoryNotify.h"

namespace Csi::Inventory {

void InventoryManagerImpl::ProcessUnreachableHostChange(
    const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& list) {
   const char kTag[] = "[InventoryManagerImpl::ProcessUnreachableHostChange]";
   VmChanges kept;
   {
      QorLocker hold(*inventoryLock);
      const Host* host = FindHostLocked(list->hostId);
      if (host == nullptr) {
         InvtLog(Pelion::Service::kLogError,
                 "%1 host %2 should be in the inventory. Skipping update", kTag, list->hostId);
         return;
      }
      // A host that went on to another state is judged by that state's own path.
      if (host->state != kSlaveUnreachable) {
         return;
      }
      for (const std::string& id : list->poweredOnVms) {
         const Vm* vm = FindVmLocked(id);
         // Only what no host reports: the list may be older than what the host last told.
         if (vm == nullptr || vm->powerState != kPowerUnknown || vm->hosts.count(list->hostId)) {
            continue;
         }
         InvtLog(Pelion::Service::kLogVerbose, "%1 VM %2 runs on unreachable host %3", kTag, id,
                 list->hostId);
         Pelion::Ref<Csi::Notifications::VmStateChange> change(
             new Csi::Notifications::VmStateChange(id));
         change->host = list->hostId;
         change->pwrState = int32_t(kPoweredOn);
         if (change->SaveToInventory()) {
            kept.push_back(change);
         }
      }
   }
   if (!kept.empty()) {
      NotifyChanges(kept);
   }
}

} // namespace Csi::Inventory
