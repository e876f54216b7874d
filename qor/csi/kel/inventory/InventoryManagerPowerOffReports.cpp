// A slave's report to the master of a VM that the agent itself powered off.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/SendToMaster.h"
#include "qor/csi/kel/inventory/VmFullStateRecord.h"
#include "qor/csi/kel/inventory/VmStateSnapshot.h"

#include <memory>

namespace Csi::Inventory {

Pelion::Ref<Csi::Notifications::VmStateChange> VmFullStateRecord(const Vm& vm) {
   Pelion::Ref<Csi::Notifications::VmStateChange> change(
       new Csi::Notifications::VmStateChange(vm.id));
   FillFromInventory(vm, *change);
   // A map of its own, and present even when empty: the master reads a missing map as "not
   // reported" and would keep the datastores it knew.
   auto inUse = std::make_shared<DatastoresInUseMap>();
   if (vm.datastoresInUse) {
      for (const auto& [key, swapOnly] : *vm.datastoresInUse) {
         inUse->emplace(std::make_shared<Csi::StringKey>(key ? key->GetText() : std::string()),
                        swapOnly);
      }
   }
   change->datastoresInUse = inUse;
   return change;
}

void InventoryManagerImpl::ReportKelPowerOff(const std::string& vmId) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, vmId] { self->ProcessKelPowerOffReport(vmId); });
}

void InventoryManagerImpl::ProcessKelPowerOffReport(const std::string& vmId) {
   const char kTag[] = "[InventoryManagerImpl::ProcessKelPowerOffReport]";
   QorLocker hold(*inventoryLock);
   if (!IsSlave()) {
      return;
   }
   const Vm* vm = FindVmLocked(vmId);
   if (!vm) {
      InvtLog(Pelion::Service::kLogWarning,
              "%1 VM %2 not in inventory so no info to send to master", kTag, vmId);
      return;
   }
   if (vm->connectionState.IsSet() && vm->connectionState.GetValue() != 0) {
      InvtLog(Pelion::Service::kLogWarning,
              "%1 VM %2 is invalid so no valid info to send to master", kTag, vmId);
      return;
   }
   if (!vm->numCpu.IsSet()) {
      InvtLog(Pelion::Service::kLogError,
              "%1 VM config of %2 should be present. Master won't get the current values until VM "
              "is powered on, which may prevent HA from restarting the VM.",
              kTag, vmId);
      return;
   }
   SendToMaster(*VmFullStateRecord(*vm));
}

} // namespace Csi::Inventory
