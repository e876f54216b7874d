// What the execution manager and its scheduler ask of the master's placement manager.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <map>
#include <string>

namespace Csi::Placement {
class PlacementManagerImpl;
}

namespace Csi::Execution {

// Thread safe; never called with an execution lock held.
class ExecutionPlacement : public virtual Pelion::Object {
public:
   // VM key -> the dotted name of the fault that ended its attempt.
   using FailedVms = std::map<std::string, std::string>;

   // The VM's restart priority (7 for agent VMs, 6 for FT secondaries); `enabled` false when
   // the VM is disabled in the local configuration.
   virtual void GetVmRestartPriority(int32_t type, const std::string& vm, bool& enabled,
                                     int32_t& priority) = 0;
   virtual void HandleFailedPlacement(int32_t type, const std::string& hostId,
                                      const FailedVms& failedVms, const std::string& opId) = 0;
   // False when the VM has no pending attempt to record the host on.
   virtual bool SetExecutionHost(const std::string& vm, const std::string& host) = 0;

protected:
   ~ExecutionPlacement() override = default;
};

// The view over the process's placement manager.
Pelion::Ref<ExecutionPlacement>
MakeExecutionPlacement(Csi::Placement::PlacementManagerImpl* manager);

} // namespace Csi::Execution
