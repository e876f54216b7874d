// The update queue's steps for VM, VM heartbeat and VM application-state records.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/InventoryNotify.h"
#include "qor/csi/kel/inventory/SendToMaster.h"
#include "qor/csi/kel/inventory/VmStateSnapshot.h"

namespace Csi::Inventory {
namespace {

// Applies each record; those that changed something are kept and, on a slave, forwarded.
template <typename T>
std::vector<Pelion::Ref<T>> ApplyAndForward(InventoryManagerImpl& manager,
                                            const std::vector<Pelion::Ref<T>>& changes) {
   std::vector<Pelion::Ref<T>> kept;
   // Held over the whole batch, including the sends, so no other holder of the lock sees it half
   // applied. It is released on return, and the callers notify their listeners after that.
   QorLocker hold(manager.GetLock());
   for (const Pelion::Ref<T>& change : changes) {
      if (change->SaveToInventory()) {
         kept.push_back(change);
         if (manager.IsSlave()) {
            SendToMaster(*change);
         }
      }
   }
   return kept;
}

} // namespace

// Applies a batch of VM records and tells the master and the listeners about those kept. It does
// not use ApplyAndForward because it also needs the reservation result of each save and holds back
// VMs that wait for a retry. The lock's block ends before NotifyChanges is called.
void InventoryManagerImpl::ProcessVmChange(const VmChanges& changes) {
   const char kTag[] = "[InventoryManagerImpl::ProcessVmChange]";
   VmChanges kept;
   bool bandwidthIncreased = false;
   {
      QorLocker hold(*inventoryLock);
      for (const Pelion::Ref<Csi::Notifications::VmStateChange>& change : changes) {
         bool vnicReservationDecreased = false;
         const bool changed = change->SaveToInventory(vnicReservationDecreased);
         // Gathered over the batch and before the test below, so a record that is not passed on
         // still counts.
         bandwidthIncreased = bandwidthIncreased || vnicReservationDecreased;
         const bool retry = retryCreatePowerOffVms.count(change->id) != 0;
         // An unprotect request is passed on even if it changed nothing or its VM is waiting for a
         // retry. Any other record needs a real change and no pending retry; while one is pending,
         // the inventory has the change but the listeners are not told.
         if ((changed && !retry) || change->unProtectReq == Csi::kFlagTrue) {
            kept.push_back(change);
            if (IsSlave()) {
               SendToMaster(*change);
            }
         } else if (logVmStateChange || retry) {
            InvtLog(Pelion::Service::kLogVerbose, "%1 Not notifying vm change for %2 %3", kTag,
                    change->id, retry ? "since PM needs to retry creating power-off file" : "");
         }
      }
   }
   NotifyChanges(kept);
   if (bandwidthIncreased && IsMaster()) {
      // One record stands for the whole batch: three VMs that lowered their reservations cause a
      // single notification. It goes straight to the listeners and is not saved to the inventory.
      Pelion::Ref<Csi::Notifications::HostStateChange> host(
          new Csi::Notifications::HostStateChange(kLocalHostId));
      host->capacityIncreased = true;
      InvtLog(Pelion::Service::kLogVerbose,
              "%1 Notify placement manager that unreserved pnic bandwidth has increased", kTag);
      NotifyChanges(HostChanges{host});
   }
}

void InventoryManagerImpl::ProcessVmHeartbeatChanges(const VmHeartbeatChanges& changes) {
   const VmHeartbeatChanges kept = ApplyAndForward(*this, changes);
   if (!kept.empty()) {
      NotifyChanges(kept);
   }
}

void InventoryManagerImpl::ProcessVmAppStateChanges(const VmAppChanges& changes) {
   const VmAppChanges kept = ApplyAndForward(*this, changes);
   if (!kept.empty()) {
      NotifyChanges(kept);
   }
}

// Answers a request for a VM's present state with a change record built from the inventory.
// Nothing is saved, so the record goes out even though no state has changed.
void InventoryManagerImpl::ProcessVmSnapshotRequest(
    const Pelion::Ref<Csi::Notifications::VmSnapshotRequest>& request) {
   const char kTag[] = "[InventoryManagerImpl::ProcessVmSnapshotRequest]";
   Pelion::Ref<Vm> vm;
   const bool exists = GetVm(request->vmId, vm);
   Pelion::Ref<Csi::Notifications::VmStateChange> change;
   // A VM that is known but listed on no host is answered like an unknown one, with a removal;
   // only the log text differs.
   if (exists && !vm->hosts.empty()) {
      change = VmStateSnapshot(*vm);
      if (IsMarkedFt(vm->id) && vm->ftState == 3) {
         // For a marked FT VM in this state the field is left unset, so the record makes no
         // statement about it.
         change->ftState.Reset();
      }
      InvtLog(Pelion::Service::kLogVerbose, "%1 Construct VmStatechange with vm snapshot: %2", kTag,
              change->GetText());
   } else {
      change = new Csi::Notifications::VmStateChange(request->vmId);
      // The new record carries little more than the VM's id, so the removal and the false local
      // power flag are set explicitly.
      change->removed = Csi::kFlagTrue;
      change->pwrLocalHost = Csi::kFlagFalse;
      InvtLog(Pelion::Service::kLogVerbose,
              exists ? "%1 VM %2 is not on any host in the cluster - sending removed notification"
                     : "%1 VM %2 doesn't exist in local inventory - sending removed notification",
              kTag, request->vmId);
   }
   SendToMaster(*change);
   NotifyChanges(VmChanges{change});
}

} // namespace Csi::Inventory
