// A VM's whole state as one change record.
#include "qor/csi/kel/inventory/VmStateSnapshot.h"

namespace Csi::Inventory {

Pelion::Ref<Csi::Notifications::VmStateChange> VmStateSnapshot(const Vm& vm) {
   Pelion::Ref<Csi::Notifications::VmStateChange> change(
       new Csi::Notifications::VmStateChange(vm.id));
   change->moId = vm.localKovdMoId;
   change->pwrState = vm.powerState;
   change->pwrLocalHost =
       Csi::ToFlag(vm.localPowerState.IsSet() && vm.localPowerState.GetValue() == kPoweredOn);
   change->ftState = vm.ftState;
   change->ftPairCfg = Csi::OptionalToTriState(vm.ftPairCfg);
   change->vmType = vm.vmType;
   change->isCptFt = vm.isCptFt;
   if (Csi::IsFlagSet(vm.cleanPowerOff)) {
      change->cleanPwrOff = Csi::TriState<bool>::Of(vm.cleanPowerOff == Csi::kFlagTrue);
   }
   change->memRes = Csi::TriState<int64_t>::Of(vm.memRes);
   change->cpuRes = Csi::TriState<int64_t>::Of(vm.cpuRes);
   change->overhead = vm.overhead;
   change->protected_ = Csi::ToFlag(vm.actualProtected);
   change->desireProtected = Csi::ToFlag(vm.desireProtected);
   if (vm.dvsSwitchMap) {
      change->dvsSwitchMap = vm.dvsSwitchMap;
   }
   if (vm.vnicResInfo) {
      change->vnicResInfo = vm.vnicResInfo;
   }
   change->numCpu = vm.numCpu;
   change->cnxState = vm.connectionState;
   change->datastoresInUse = vm.datastoresInUse;
   change->GlintCacheReservation = vm.GlintCacheReservation;
   return change;
}

} // namespace Csi::Inventory
