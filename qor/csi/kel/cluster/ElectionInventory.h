// The inventory as the master election sees it, registered by the inventory when it starts.
#pragma once

#include "qor/csi/kel/cluster/ClusterElectionOwner.h"

namespace Csi::Cluster {

// Null until the inventory registered; it must outlive its registration.
void SetElectionInventory(ClusterElectionInventory* inventory);

// Forwards to the registered inventory. Without one this host has no accessible datastore and
// cannot open its firewall, so the election stays Uninitialized rather than guess.
class RegisteredElectionInventory final : public ClusterElectionInventory {
public:
   uint32_t GetLocalAccessibleDatastoreCount() override;
   bool ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) override;
};

} // namespace Csi::Cluster
