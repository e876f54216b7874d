// What the master election asks of the cluster manager that owns it, and of the inventory.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/ClusterMaster.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"

#include <cstdint>
#include <string>

namespace Csi::Cluster {

// Implemented by the cluster manager, which outlives its election. Called from the election's
// own thread, with no election lock held.
class ClusterElectionOwner {
public:
   // Every state the election enters; `master` is set only for the state Slave.
   virtual void ElectionStateChanged(uint64_t electionId, uint32_t state,
                                     const Pelion::Ref<ClusterMaster>& master) = 0;
   virtual bool IsIsolated() = 0;
   // An election datagram arrived while the election was in Startup.
   virtual void ClearIsolation() = 0;
   // Connects to the master the datagram named; on true `master` holds the new record.
   virtual bool ConnectToMaster(const std::string& address, int32_t port, uint64_t electionId,
                                const std::string& masterHostId,
                                Pelion::Ref<ClusterMaster>& master) = 0;
   // Marks or clears a peer address as failing; `reason` 0 untrusted, 1 unreachable.
   virtual void AddBadIP(const std::string& address, int32_t reason) = 0;
   virtual void RemoveBadIP(const std::string& address, int32_t reason) = 0;
   // True when the address carries a live mark; `reason` gets its kind.
   virtual bool IsBadIP(const std::string& address, int32_t& reason) = 0;
   // True when the peer of `connection` may stay connected (its certificate's thumbprint is
   // the one the host list gives its host id).
   virtual bool VerifyHost(MsgConnection& connection) = 0;

protected:
   ~ClusterElectionOwner() = default;
};

// What the election asks of the inventory.
class ClusterElectionInventory {
public:
   virtual uint32_t GetLocalAccessibleDatastoreCount() = 0;
   // Opens or closes the agent's firewall rules for its TCP and election ports; false on
   // failure.
   virtual bool ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) = 0;

protected:
   ~ClusterElectionInventory() = default;
};

} // namespace Csi::Cluster
