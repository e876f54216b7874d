// What the placement data source asks of the agent's inventory.
#pragma once

#include "qor/csi/kel/placement/PlacementInventoryRecords.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Csi::Placement {

// Thread safe; every answer is a copy.
class PlacementInventory {
public:
   // Host key -> host, host key -> its powered-on VMs, agent VM key -> text.
   virtual void GetHostsAndVms(std::map<std::string, PlacementHost>& hosts,
                               std::map<std::string, std::vector<PlacementVm>>& vmsByHost,
                               std::map<std::string, std::string>& agentVms) = 0;
   virtual void GetHosts(std::vector<PlacementHost>& hosts) = 0;
   virtual std::string GetLocalHostId() = 0;
   virtual bool FindVm(const std::string& key, PlacementVm& vm) = 0;
   virtual bool IsAgentVm(const std::string& key) = 0;
   virtual int32_t GetRequiredAgentVmCount() = 0;
   // VM key -> its compatible host keys: the restart compatibility, or the Lumo one.
   virtual void ComputeCompatMap(const std::set<std::string>& vms, bool restart,
                                 std::map<std::string, std::vector<std::string>>& out) = 0;
   // Of `vms`, those on a distributed-storage (Kessa) datastore, and those that are FT
   // primaries or secondaries.
   virtual void GetKessaVms(const std::set<std::string>& vms, std::set<std::string>& out) = 0;
   virtual void GetFtVms(const std::set<std::string>& vms, std::set<std::string>& out) = 0;
   virtual bool IsAnyHostPartitioned() = 0;
   // Asks for the VMs' removal from protection.
   virtual void RequestUnprotect(const std::vector<std::string>& vms) = 0;

protected:
   ~PlacementInventory() = default;
};

} // namespace Csi::Placement
