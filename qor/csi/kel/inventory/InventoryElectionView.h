// What the master election asks of the inventory: the local host's accessible datastores and
// its firewall rules.
#pragma once

#include "qor/csi/kel/cluster/ClusterElectionOwner.h"

namespace Csi::Inventory {

class InventoryElectionView final : public Csi::Cluster::ClusterElectionInventory {
public:
   // The local host's datastores that it can reach; 0 before the inventory exists.
   uint32_t GetLocalAccessibleDatastoreCount() override;
   // Through the host agent's firewall system.
   bool ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) override;
};

// Registers the one view with the election's side; the start step calls it.
void RegisterInventoryElectionView();

} // namespace Csi::Inventory
