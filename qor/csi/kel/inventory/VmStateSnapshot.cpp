// A VM's whole state as one change record.
#include "qor/csi/kel/inventory/VmStateSnapshot.h"

namespace Csi::Inventory {

// Overwrites instead of merging, so a value the caller had taken out of the record comes back from
// the VM. The reporting host, connection state, power reason and unprotect request are left as
// they were.
void FillFromInventory(const Vm& vm, Csi::Notifications::VmStateChange& change) {
   change.id = vm.id;
   change.moId = vm.localKovdMoId;
   change.pwrState = vm.powerState;
   change.ftState = vm.ftState;
   change.ftPairCfg = Csi::OptionalToTriState(vm.ftPairCfg);
   change.vmType = vm.vmType;
   change.isCptFt = vm.isCptFt;
   // An unset flag becomes null, not unset, so the field still counts as reported.
   change.cleanPwrOff = Csi::IsFlagSet(vm.cleanPowerOff)
                            ? Csi::TriState<bool>::Of(vm.cleanPowerOff == Csi::kFlagTrue)
                            : Csi::TriState<bool>::Null();
   change.memRes = Csi::TriState<int64_t>::Of(vm.memRes);
   change.cpuRes = Csi::TriState<int64_t>::Of(vm.cpuRes);
   change.overhead = vm.overhead;
   change.protected_ = Csi::ToFlag(vm.actualProtected);
   change.desireProtected = Csi::ToFlag(vm.desireProtected);
   // Reset first, so that a reused record does not keep an old map when the VM has none.
   change.dvsSwitchMap.Reset();
   if (vm.dvsSwitchMap) {
      change.dvsSwitchMap = vm.dvsSwitchMap;
   }
   change.vnicResInfo.Reset();
   if (vm.vnicResInfo) {
      change.vnicResInfo = vm.vnicResInfo;
   }
   change.numCpu = vm.numCpu;
   change.GlintCacheReservation = vm.GlintCacheReservation;
   change.datastoresInUse = vm.datastoresInUse;
   change.removed = Csi::kFlagUnset;
   // Otherwise the caller's value stays.
   if (vm.localPowerState.IsSet()) {
      change.pwrLocalHost = Csi::ToFlag(vm.localPowerState.GetValue() == kPoweredOn);
   }
}

Pelion::Ref<Csi::Notifications::VmStateChange> VmStateSnapshot(const Vm& vm) {
   Pelion::Ref<Csi::Notifications::VmStateChange> change(
       new Csi::Notifications::VmStateChange(vm.id));
   FillFromInventory(vm, *change);
   // Set again because FillFromInventory skips it for an unknown local state; here unknown becomes
   // false.
   change->pwrLocalHost =
       Csi::ToFlag(vm.localPowerState.IsSet() && vm.localPowerState.GetValue() == kPoweredOn);
   // Not copied by FillFromInventory, so it is added here.
   change->cnxState = vm.connectionState;
   return change;
}

} // namespace Csi::Inventory
