// FT pairs seen by the policies: which halves to restart, and how.
#include "qor/csi/kel/policies/PolicyUtilities.h"

#include "pelion/main/Alerts.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/PolicyLogger.h"

namespace Csi::Policies::Utilities {

namespace {

using Csi::Inventory::Vm;

bool IsOffOrUnknown(const Vm& vm) {
   return vm.powerState == Csi::Inventory::kPoweredOff ||
          vm.powerState == Csi::Inventory::kPowerUnknown;
}

// The nine values of a placement line: the tag, then each half's id, power state, type and
// FT state.
void LogPair(const char* format, const Vm& vm, const Vm& pair) {
   LogAt(kLogInfo, format, "[Policies::Utilities::GetVmPlacement]", vm.id,
         Csi::Inventory::PowerStateText(vm.powerState), Csi::Inventory::FtTypeText(vm.vmType),
         FaultToleranceStateText(vm.ftState), pair.id,
         Csi::Inventory::PowerStateText(pair.powerState), Csi::Inventory::FtTypeText(pair.vmType),
         FaultToleranceStateText(pair.ftState));
}

} // namespace

std::string FaultToleranceStateText(int32_t state) {
   static const char* const kNames[] = {"notConfigured", "disabled", "enabled",
                                        "needSecondary", "starting", "running"};
   return state >= 0 && state < 6 ? kNames[state] : std::to_string(state);
}

FtVmPairResult GetFtVmPair(const std::string& vmId, Pelion::Ref<Vm>& vm, Pelion::Ref<Vm>& pair) {
   constexpr char tag[] = "[Policies::Utilities::GetFtVmPair]";
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   if (inventory == nullptr || !inventory->GetFtVm(vmId, vm)) {
      return kNotAnFtVm;
   }
   if (!vm->ftPairCfg.IsSet()) {
      LogAt(kLogError, "%1 FT VM ID %2: does not have information about its FT pair.", tag, vmId);
      return kFtPairUnrecorded;
   }
   if (!inventory->GetVm(vm->ftPairCfg.GetValue(), pair)) {
      LogAt(kLogError, "%1 VM ID %2: FT pair %3 is not in inventory.", tag, vmId,
            vm->ftPairCfg.GetValue());
      return kFtPairNotInInventory;
   }
   return kFtPairFound;
}

bool GetVmPlacement(const std::string& vmId, std::vector<std::string>& vms,
                    bool& restartSecondary) {
   Pelion::Ref<Vm> vm, pair;
   vms.clear();
   restartSecondary = false;
   if (GetFtVmPair(vmId, vm, pair) != kFtPairFound) {
      vms.push_back(vmId);
      return true;
   }
   if (IsOffOrUnknown(*vm) && IsOffOrUnknown(*pair)) {
      LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') and its pair VM %6 (power "
              "state='%7', type='%8', ft state='%9') are both off/unknown. Returning placement "
              "requests for both halves of the pair.",
              *vm, *pair);
      vms = {vm->id, pair->id};
      return true;
   }
   const bool vmOn = vm->powerState == Csi::Inventory::kPoweredOn;
   const bool pairOn = pair->powerState == Csi::Inventory::kPoweredOn;
   if (vmOn && pairOn) {
      const bool vmNeeds = vm->ftState == kFtNeedSecondary;
      const bool pairNeeds = pair->ftState == kFtNeedSecondary;
      if (!vmNeeds && !pairNeeds) {
         LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') and its pair VM %6 "
                 "(power state='%7', type='%8', ft state='%9') are powered on and not in need "
                 "secondary state. Not returning any placement requests.",
                 *vm, *pair);
         return false;
      }
      LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') or its pair VM %6 (power "
              "state='%7', type='%8', ft state='%9') is in need secondary state. Returning a "
              "placement request for the one that is in need secondary state.",
              *vm, *pair);
      if (vmNeeds && pairNeeds) {
         Pelion::Service::RaiseAlert(
             "(ftVmState == Tovan::VirtualMachine::needSecondary) xor (ftPairVmState == "
             "Tovan::VirtualMachine::needSecondary)",
             __FILE__, __LINE__);
      }
      vms.push_back(vmNeeds ? vm->id : pair->id);
      restartSecondary = true;
      return true;
   }
   const auto enabledOrNeeds = [](const Vm& half) {
      return half.ftState == kFtEnabled || half.ftState == kFtNeedSecondary;
   };
   if (!enabledOrNeeds(*vm) && !enabledOrNeeds(*pair)) {
      LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') and its pair VM %6 (power "
              "state='%7', type='%8', ft state='%9') differ in power state. However neither "
              "needs a secondary or is enabled, so not returning any placement requests.",
              *vm, *pair);
      return false;
   }
   LogPair("%1 VM %2 (power state='%3', type='%4', ft state='%5') or its pair VM %6 (power "
           "state='%7', type='%8', ft state='%9') differ in power state. Returning a placement "
           "request to restart the one that is not powered on as a FT secondary.",
           *vm, *pair);
   vms.push_back(vmOn ? vm->id : pair->id);
   restartSecondary = true;
   return true;
}

} // namespace Csi::Policies::Utilities
