// What the cluster manager hands the inventory.
#include "qor/csi/kel/inventory/InventoryClusterView.h"

#include "pelion/main/Exception.h"
#include "qor/csi/kel/inventory/InventoryManager.h"

namespace Csi::Inventory {

void InventoryClusterView::SetClusterState(uint32_t clusterState) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->SetClusterState(clusterState);
   }
}

void InventoryClusterView::HostStateChanged(const std::string& hostId,
                                            const Pelion::Optional<uint32_t>& state) {
   InventoryManager* inventory = GetInventoryManager();
   if (inventory == nullptr) {
      return;
   }
   Pelion::Optional<int32_t> slaveState;
   if (state.IsSet()) {
      slaveState = int32_t(state.GetValue());
   }
   inventory->ProcessHostState(hostId, slaveState);
}

void InventoryClusterView::UpdateHostSslThumbprints(const std::set<std::string>&,
                                                    const std::set<std::string>&) {
   throw Pelion::NotSupportedException();
}

void InventoryClusterView::UpdateVmCompatibility(const Csi::VmCompatMatrix*,
                                                 const VmMetadataUtils::QuickDictionary&) {}

void InventoryClusterView::UpdateVmCompatibilityPartial(
    const Csi::VmCompatMatrix*, const Ostra::DataArray<Csi::DictionaryEntry>*,
    const Ostra::DataArray<Csi::DictionaryEntry>*, const VmMetadataUtils::QuickDictionary&) {}

void InventoryClusterView::PartitionedHostPowerOnList(
    const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>& change) {
   if (InventoryManager* inventory = GetInventoryManager()) {
      inventory->ProcessPowerOnList(change);
   }
}

void InventoryClusterView::DatastoreUnlockedLocally(const std::string&) {}

void RegisterInventoryClusterView() {
   static InventoryClusterView view;
   Csi::Cluster::SetClusterInventory(&view);
}

} // namespace Csi::Inventory
