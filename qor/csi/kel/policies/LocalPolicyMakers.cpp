// The local policies of the process: one entry per policy class.
#include "qor/csi/kel/policies/LocalIsolationPolicy.h"
#include "qor/csi/kel/policies/LocalPolicySlots.h"
#include "qor/csi/kel/policies/LocalVmMonitoringPolicy.h"
#include "qor/csi/kel/policies/LocalVmcpPolicy.h"

namespace Csi::Policies {

// Lists how each local policy is built and which hooks it has: the isolation policy names no
// hooks, so both stay null, and the VMCP policy is made through its static Create instead of a
// plain `new`.
std::vector<LocalPolicyMaker> LocalPolicyMakers() {
   return {
       {LocalPolicySlot::kIsolation, NewLocalPolicy<LocalIsolationPolicy>},
       {LocalPolicySlot::kVmMonitoring, NewLocalPolicy<LocalVmMonitoringPolicy>,
        StartLocalPolicy<LocalVmMonitoringPolicy>, StopLocalPolicy<LocalVmMonitoringPolicy>},
       {LocalPolicySlot::kVmcp, CreateLocalPolicy<LocalVmcpPolicy>,
        StartLocalPolicy<LocalVmcpPolicy>, StopLocalPolicy<LocalVmcpPolicy>},
   };
}

} // namespace Csi::Policies
