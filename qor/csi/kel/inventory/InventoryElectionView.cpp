// What the master election asks of the inventory.
#include "qor/csi/kel/inventory/InventoryElectionView.h"

#include "qor/csi/kel/cluster/ElectionInventory.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/inventory/InventoryManager.h"

namespace Csi::Inventory {

// Serves the master election by reading the inventory and by passing firewall changes to the host
// agent connection. The datastore count goes through the inventory's local datastores and counts
// those whose accessibleHosts contains the local host's id. Of three local datastores with two
// listing that id, the answer is 2.
uint32_t InventoryElectionView::GetLocalAccessibleDatastoreCount() {
   InventoryManager* inventory = GetInventoryManager();
   if (inventory == nullptr) {
      return 0;
   }
   InventoryManager::DatastoreList local;
   inventory->GetLocalDatastores(local);
   const std::string& localHost = inventory->GetHostId();
   uint32_t count = 0;
   for (const Pelion::Ref<Datastore>& datastore : local) {
      count += datastore->accessibleHosts.count(localHost) != 0 ? 1 : 0;
   }
   return count;
}

bool InventoryElectionView::ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) {
   return HalCnx::ConfigureFirewall(open, tcpPort, udpPort);
}

void RegisterInventoryElectionView() {
   static InventoryElectionView view;
   Csi::Cluster::SetElectionInventory(&view);
}

} // namespace Csi::Inventory
