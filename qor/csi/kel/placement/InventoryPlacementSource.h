// Placement's view of the agent's inventory: copies of its hosts and VMs in the records the
// engines read.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/placement/PlacementInventory.h"

namespace Csi::Placement {

// Thread safe: each call is one inventory read.
class InventoryPlacementSource : public PlacementInventory {
public:
   explicit InventoryPlacementSource(Pelion::Ref<Csi::Inventory::InventoryManager> inventory);
   ~InventoryPlacementSource() = default;

   void GetHostsAndVms(std::map<std::string, PlacementHost>& hosts,
                       std::map<std::string, std::vector<PlacementVm>>& vmsByHost,
                       std::map<std::string, std::string>& agentVms) override;
   void GetHosts(std::vector<PlacementHost>& hosts) override;
   std::string GetLocalHostId() override;
   // On false, `vm` keeps its earlier content, so check the result before reading it.
   bool FindVm(const std::string& key, PlacementVm& vm) override;
   bool IsAgentVm(const std::string& key) override;
   int32_t GetRequiredAgentVmCount() override;
   // `restart` chooses between the inventory's restart and Lumo compatibility maps. Old content of
   // `out` is dropped.
   void ComputeCompatMap(const std::set<std::string>& vms, bool restart,
                         std::map<std::string, std::vector<std::string>>& out) override;
   // Unlike the map above, `out` is added to, so pass an empty set to get only this call's
   // matches.
   void GetKessaVms(const std::set<std::string>& vms, std::set<std::string>& out) override;
   void GetFtVms(const std::set<std::string>& vms, std::set<std::string>& out) override;
   bool IsAnyHostPartitioned() override;
   void RequestUnprotect(const std::vector<std::string>& vms) override;

private:
   // Set by the constructor and not reseated, so concurrent calls share no changing member of this
   // class.
   const Pelion::Ref<Csi::Inventory::InventoryManager> inventory;
};

// The converters read only their argument, so a record can be made without an inventory manager at
// hand.
PlacementHost ToPlacementHost(const Csi::Inventory::Host& host);
PlacementVm ToPlacementVm(const Csi::Inventory::Vm& vm);

} // namespace Csi::Placement
