// The powering-off and retry-create-power-off sets, as far as the VM records consult them.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <memory>

namespace Csi::Inventory {
namespace {

// Holds the inventory lock unless the calling thread already does.
std::unique_ptr<QorLocker> HoldUnlessHeld(QorMutex& lock) {
   return lock.IsLockedByCurrentThread() ? nullptr : std::make_unique<QorLocker>(lock);
}

} // namespace

void InventoryManagerImpl::MarkVmPowerOff(const std::string& vmId) {
   InvtLog(Pelion::Service::kLogVerbose, "%1 Adding %2 to powering off set",
           "[InventoryManagerImpl::MarkVmPowerOff]", vmId);
   QorLocker hold(*inventoryLock);
   poweringOffVms.insert(vmId);
}

void InventoryManagerImpl::MarkVmPowerOffDone(const std::string& vmId) {
   const std::unique_ptr<QorLocker> hold = HoldUnlessHeld(*inventoryLock);
   if (poweringOffVms.erase(vmId) != 0) {
      InvtLog(Pelion::Service::kLogVerbose, "%1 Removed %2 from powering off set",
              "[InventoryManagerImpl::MarkVmPowerOffDone]", vmId);
   }
}

void InventoryManagerImpl::MarkPowerOffCreateRetry(const std::string& vmId) {
   const char kTag[] = "[InventoryManagerImpl::MarkPowerOffCreateRetry]";
   QorLocker hold(*inventoryLock);
   if (retryCreatePowerOffVms.insert(vmId).second) {
      InvtLog(Pelion::Service::kLogVerbose, "%1 Adding vm %2 to retryCreatePowerOff set", kTag,
              vmId);
   } else {
      InvtLog(Pelion::Service::kLogError, "%1 vm %2 already in retryCreatePowerOff set", kTag,
              vmId);
   }
}

void InventoryManagerImpl::MarkPowerOffCreateRetryDone(const std::string& vmId) {
   bool present = false;
   {
      const std::unique_ptr<QorLocker> hold = HoldUnlessHeld(*inventoryLock);
      present = retryCreatePowerOffVms.erase(vmId) != 0;
   }
   if (!present) {
      return;
   }
   InvtLog(Pelion::Service::kLogVerbose, "%1 Removing vm %2 from retryCreatePowerOff set",
           "[InventoryManagerImpl::MarkPowerOffCreateRetryDone]", vmId);
   Pelion::Ref<Csi::Notifications::VmSnapshotRequest> request(
       new Csi::Notifications::VmSnapshotRequest(vmId));
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, request] { self->ProcessVmSnapshotRequest(request); });
}

} // namespace Csi::Inventory
