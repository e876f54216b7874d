// The inventory as the master election sees it.
#include "qor/csi/kel/cluster/ElectionInventory.h"

#include <atomic>

namespace Csi::Cluster {

namespace {

std::atomic<ClusterElectionInventory*>& RegisteredInventory() {
   static std::atomic<ClusterElectionInventory*> inventory{nullptr};
   return inventory;
}

} // namespace

void SetElectionInventory(ClusterElectionInventory* inventory) {
   RegisteredInventory() = inventory;
}

uint32_t RegisteredElectionInventory::GetLocalAccessibleDatastoreCount() {
   ClusterElectionInventory* inventory = RegisteredInventory();
   return inventory != nullptr ? inventory->GetLocalAccessibleDatastoreCount() : 0;
}

bool RegisteredElectionInventory::ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) {
   ClusterElectionInventory* inventory = RegisteredInventory();
   return inventory != nullptr && inventory->ConfigureFirewall(open, tcpPort, udpPort);
}

} // namespace Csi::Cluster
