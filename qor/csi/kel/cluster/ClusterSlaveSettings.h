// The timing settings of the master's slave records, held in microseconds.
#pragma once

#include <cstdint>

namespace Csi::Cluster {

// Read by the cluster manager, which hands its records a reference; a plain value, not locked
// (the cluster manager changes it under its cluster lock, like the records it serves).
struct ClusterSlaveSettings {
   int64_t hostTimeoutUs = 10000000;
   int64_t datastoreHBCheckingStartTimeUs = 3000000;
   int64_t timestampIntervalUs = 600000000;
   int64_t icmpPingTimeoutUs = 5000000;
   int64_t icmpPingIntervalUs = 1000000;
   int64_t deadIcmpPingIntervalUs = 10000000;
   // kel.datastoreHeartbeatCheckInterval + kel.datastoreHeartbeatCheckCompletionTime.
   int64_t datastoreHeartbeatTimeoutUs = 15000000;
   int64_t afterDeathHeartbeatTimeoutUs = 3600000000;

   // Every setting from the configuration (all given in seconds there), at initialisation.
   void Read();
   // The ones a new cluster configuration may change: kel.icmpPingTimeout and
   // kel.deadIcmpPingInterval.
   void Update();
};

} // namespace Csi::Cluster
