// The timing settings of the datastore records, held in microseconds.
#pragma once

#include <cstdint>

namespace Csi::Cluster {

// A plain value handed out by the cluster manager on every call, so a changed setting takes
// effect at the record's next step.
struct ClusterDatastoreSettings {
   uint64_t acquireRetryTimeUs = 30000000;             // kel.datastoreAcquireRetryTime
   uint64_t ioRetryTimeUs = 60000000;                  // kel.ioRetryTime
   uint64_t lockVerifyTimeUs = 30000000;               // kel.datastoreLockVerifyTime
   uint64_t lockIOTimeoutUs = 10000000;                // kel.datastoreLockIOTimeout
   uint64_t kessaLockIOTimeoutUs = 40000000;           // kel.kessaDatastoreLockIOTimeout
   uint64_t datastoreErrorTimeoutUs = 600000000;       // kel.cluster.datastoreErrorTimeoutSec
   bool acquireOnlyIfProtectedList = true;             // kel.acquireOnlyIfProtectedList
   uint64_t heartbeatCheckIntervalUs = 10000000;       // kel.datastoreHeartbeatCheckInterval
   uint64_t powerOnListCheckIntervalUs = 15000000;     // powerOnListCheckInterval
   uint64_t forceHBCheckSlaveConnectTimeUs = 60000000; // kel.forceHBCheckSlaveConnectTime
   uint64_t kessaMetadataRetryDelayUs = 10000000;      // kel.kessaMetadataRetryDelay
   bool dumpKessaMetadata = false;                     // kel.dumpKessaMetadata

   // Every setting from the configuration (seconds there).
   void Read();
};

} // namespace Csi::Cluster
