// What a slave record on the master asks of the cluster manager that owns it.
#pragma once

#include "gen/csi/SlaveInfo/SlaveState.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/cluster/ClusterSlavePinger.h"
#include "qor/csi/kel/cluster/ClusterSlaveSettings.h"

#include <string>

namespace Csi::Cluster {

class ClusterSlave;

// Implemented by the cluster manager, which outlives its records. Every call comes with the
// cluster manager's cluster lock held.
class ClusterSlaveOwner {
public:
   virtual const ClusterSlaveSettings& GetSlaveSettings() = 0;
   // A pinger of the host on the cluster manager's ping engine, its replies going to the
   // cluster manager's ping reply handler.
   virtual void CreateSlavePinger(const ClusterPing::AddressList& addresses,
                                  const std::string& hostId,
                                  Pelion::Ref<ClusterSlavePinger>& out) = 0;
   // Starts the datastore heartbeat check of `slave` on the heartbeat datastore `path`; false
   // when it did not start.
   virtual bool StartHBDatastoreChecking(const std::string& path, ClusterSlave& slave) = 0;
   virtual void StopHBDatastoreChecking(const std::string& path, ClusterSlave& slave) = 0;
   // Records the change for the cluster manager's next report.
   virtual void AddSlaveStateChange(ClusterSlave& slave, Csi::SlaveInfo::SlaveState state) = 0;
   // The slave failed over the network: the cluster manager calls MarkUnreachableOrDead.
   virtual void HandleSlaveFailure(ClusterSlave& slave) = 0;
   // Takes the slave out of the datastores' mount hosts, once per record.
   virtual void ReleaseSlaveMountHosts(ClusterSlave& slave) = 0;

protected:
   ~ClusterSlaveOwner() = default;
};

} // namespace Csi::Cluster
