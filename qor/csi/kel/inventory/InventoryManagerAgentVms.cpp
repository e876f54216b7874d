// The agent VMs that the cluster configuration places on each host.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "gen/csi/AgentVmInfo.h"
#include "gen/csi/ConfigInfoEx.h"
#include "qor/common/QorLocker.h"

namespace Csi::Inventory {

namespace {

using AgentVmMap = std::unordered_map<std::string, std::string>;

// A later entry for the same path wins. A missing configuration names no agent VMs.
void ExtractAgentVms(const Csi::ConfigInfoEx* config, AgentVmMap& out,
                     Pelion::Optional<int32_t>& count) {
   // With no configuration, both outputs stay as the caller made them: an empty map and an unset
   // count.
   if (config == nullptr) {
      return;
   }
   if (const Ostra::DataArray<Csi::AgentVmInfo>* list = config->GetAgentVmList()) {
      for (uint32_t i = 0; i < list->GetLength(); ++i) {
         const Csi::AgentVmInfo& entry = *list->Get(i);
         InvtLog(Pelion::Service::kLogVerbose, "%1 Adding agent vm %2(%3).", "[ExtractAgentVms]",
                 entry.GetVmCfgFilePath(), entry.GetHostId());
         // The key is the VM's configuration path and the value its host, so one host can own
         // several entries.
         out[entry.GetVmCfgFilePath()] = entry.GetHostId();
      }
   }
   if (config->GetNumRequiredAgentVms().IsSet()) {
      count = config->GetNumRequiredAgentVms().GetValue();
   }
}

} // namespace

// The new map is built before the lock is taken and swapped in under it, so readers never meet a
// half-filled one. The old entries end up in fresh, which is destroyed after hold because it was
// declared earlier, so they are freed with the lock released. A null configuration therefore
// empties agentVms.
void InventoryManagerImpl::UpdateAgentVms(const Csi::ConfigInfoEx* config) {
   AgentVmMap fresh(10);
   Pelion::Optional<int32_t> count;
   ExtractAgentVms(config, fresh, count);
   QorLocker hold(*inventoryLock);
   agentVms.swap(fresh);
   // Without a count in the configuration the previous requiredAgentVms stays, even though the map
   // has been replaced.
   if (count.IsSet()) {
      requiredAgentVms = uint32_t(count.GetValue());
      InvtLog(Pelion::Service::kLogVerbose, "%1 Number of required agents vms changed to %2.",
              "[InventoryManagerImpl::UpdateAgentVms]", requiredAgentVms);
   }
}

} // namespace Csi::Inventory
