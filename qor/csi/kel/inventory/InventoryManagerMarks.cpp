// The management server's FT and storage-migration marks: while one lasts, VM reports do not
// set off the cluster's own reactions; each ends by itself after its clean-up time-out.
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {
namespace {

const char kMarkSLumoTag[] = "[InventoryManagerImpl::MarkSLumo]";
const char kMarkSLumoDoneTag[] = "[InventoryManagerImpl::MarkSLumoDone]";
constexpr int64_t kMarkCleanupDefaultSeconds = 900;
constexpr int64_t kMarkUsPerSecond = 1000000;

} // namespace

void InventoryManagerImpl::MarkFT(const std::string& vmCfgPath) {
   QorLocker hold(*inventoryLock);
   const auto marked = ftMarks.find(vmCfgPath);
   if (marked != ftMarks.end()) {
      marked->second->Cancel();
      ftMarks.erase(marked);
   }
   const int64_t timeout = QorConfig::GetLong(kMarkCleanupDefaultSeconds, "kel.ft.cleanupTimeout");
   InvtLog(Pelion::Service::kLogVerbose,
           "[InventoryManagerImpl::MarkFT] cleanup timeout is %1 seconds for vm %2", timeout,
           vmCfgPath);
   Pelion::Ref<InventoryManagerImpl> self(this);
   ftMarks[vmCfgPath] = Csi::ScheduleWorkItem([self, vmCfgPath] { self->MarkFTDone(vmCfgPath); },
                                              uint64_t(timeout * kMarkUsPerSecond));
}

void InventoryManagerImpl::MarkFTDone(const std::string& vmCfgPath) {
   {
      QorLocker hold(*inventoryLock);
      const auto marked = ftMarks.find(vmCfgPath);
      if (marked != ftMarks.end()) {
         marked->second->Cancel();
         ftMarks.erase(marked);
      }
   }
   // Also without a mark: the management server's "done" always re-announces the VM.
   Pelion::Ref<Csi::Notifications::VmSnapshotRequest> request(
       new Csi::Notifications::VmSnapshotRequest(vmCfgPath));
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, request] { self->ProcessVmSnapshotRequest(request); });
}

void InventoryManagerImpl::MarkSLumo(const std::string& vmCfgPath) {
   InvtLog(Pelion::Service::kLogVerbose, "%1 Set %2 sLumoing", kMarkSLumoTag, vmCfgPath);
   QorLocker hold(*inventoryLock);
   const auto marked = sLumoMarks.find(vmCfgPath);
   if (marked != sLumoMarks.end()) {
      InvtLog(Pelion::Service::kLogVerbose, "%1 Cancel scheduled workItem for %2", kMarkSLumoTag,
              vmCfgPath);
      marked->second->Cancel();
      sLumoMarks.erase(marked);
   }
   const int64_t timeout =
       QorConfig::GetLong(kMarkCleanupDefaultSeconds, "kel.storageLumoCleanupTimeout");
   Pelion::Ref<InventoryManagerImpl> self(this);
   sLumoMarks[vmCfgPath] = Csi::ScheduleWorkItem(
       [self, vmCfgPath] { self->MarkSLumoDone(vmCfgPath); }, uint64_t(timeout * kMarkUsPerSecond));
}

void InventoryManagerImpl::MarkSLumoDone(const std::string& vmCfgPath) {
   InvtLog(Pelion::Service::kLogVerbose, "%1 Unset %2 sLumoing", kMarkSLumoDoneTag, vmCfgPath);
   {
      QorLocker hold(*inventoryLock);
      const auto marked = sLumoMarks.find(vmCfgPath);
      if (marked == sLumoMarks.end()) {
         InvtLog(Pelion::Service::kLogVerbose, "%1 Skip vm %2 as it's not in sLumoing map",
                 kMarkSLumoDoneTag, vmCfgPath);
         return;
      }
      InvtLog(Pelion::Service::kLogVerbose, "%1 Erase %2 from sLumoing map", kMarkSLumoDoneTag,
              vmCfgPath);
      marked->second->Cancel();
      sLumoMarks.erase(marked);
   }
   Pelion::Ref<Csi::Notifications::VmSnapshotRequest> request(
       new Csi::Notifications::VmSnapshotRequest(vmCfgPath));
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, request] { self->ProcessVmSnapshotRequest(request); });
}

} // namespace Csi::Inventory
