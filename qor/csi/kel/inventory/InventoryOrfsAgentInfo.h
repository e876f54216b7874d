// What the ORFS utilities ask of the agent, answered from the inventory's view of the local
// host agent, and the making of the process's utilities at the start.
#pragma once

#include "qor/csi/kel/cluster/OrfsUtils.h"

namespace Csi::Inventory {

class InventoryOrfsAgentInfo final : public Csi::Cluster::OrfsAgentInfo {
public:
   bool InSimulator() override;
   // The about info of the current connection; false before the first one.
   bool GetProductInfo(std::string& version, std::string& build) override;
};

// The utilities over the one agent info, made the process's (replacing earlier ones); they
// stay alive there. Tests give a loader of their own.
Csi::Cluster::OrfsUtils*
CreateOrfsUtils(Csi::Cluster::OrfsLibraryLoader& loader = Csi::Cluster::GetSystemLibraryLoader());

} // namespace Csi::Inventory
