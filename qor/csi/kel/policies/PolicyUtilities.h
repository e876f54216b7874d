// What the policies and the VM operations managers share: a VM's FT partner, and which halves
// of an FT pair to place.
#pragma once

#include "pelion/main/Ref.h"
#include "qor/csi/kel/inventory/Vm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Csi::Policies::Utilities {

enum FtVmPairResult : int32_t {
   kFtPairFound = 0,
   kFtPairUnrecorded = 1,
   kFtPairNotInInventory = 2,
   kNotAnFtVm = 3,
};

FtVmPairResult GetFtVmPair(const std::string& vmId, Pelion::Ref<Csi::Inventory::Vm>& vm,
                           Pelion::Ref<Csi::Inventory::Vm>& pair);
// True when `vms` are to be placed; `restartSecondary`: as an FT secondary of each.
bool GetVmPlacement(const std::string& vmId, std::vector<std::string>& vms, bool& restartSecondary);

// The FT states of the management API, by ordinal.
enum FaultToleranceState : int32_t {
   kFtNotConfigured = 0,
   kFtDisabled = 1,
   kFtEnabled = 2,
   kFtNeedSecondary = 3,
   kFtStarting = 4,
   kFtRunning = 5,
};
std::string FaultToleranceStateText(int32_t state);

} // namespace Csi::Policies::Utilities
