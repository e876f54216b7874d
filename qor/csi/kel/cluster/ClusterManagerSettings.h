// The cluster manager's settings, read once at initialisation; the last three again after each
// new cluster configuration.
#pragma once

#include <cstdint>

namespace Csi::Cluster {

// Keys given in seconds are held in microseconds unless a field says otherwise. A plain value:
// written by initialisation before other threads read it, the re-read ones under the cluster
// lock.
struct ClusterManagerSettings {
   int64_t ioThreads = 20;
   int64_t ioRetryThreads = 5;
   uint32_t tcpPort = 8182;
   int64_t hostTimeoutUs = 10000000;
   int64_t stateLogIntervalUSUs = 600000000;
   int64_t datastoreHBCheckingStartTimeUs = 3000000;
   int64_t ioRetryTimeUs = 60000000;
   int64_t datastoreHeartbeatWriteIntervalUs = 5000000;
   int64_t datastoreHeartbeatCheckIntervalUs = 10000000;
   int64_t forceHBCheckSlaveConnectTimeUs = 60000000;
   int64_t powerOnListWriteIntervalUs = 30000000;
   int64_t powerOnListCheckIntervalUs = 15000000;
   int64_t masterConnectTimeoutMs = 30000;
   int64_t clusterPollIntervalMs = 1000;
   int64_t datastoreAcquireThresholdUs = 30000000;
   int64_t datastoreAcquireRetryTimeUs = 30000000;
   int64_t datastoreLockVerifyTimeUs = 30000000;
   int64_t datastoreLockIOTimeoutUs = 10000000;
   int64_t kessaDatastoreLockIOTimeoutUs = 40000000;
   int64_t kessaMetadataRetryDelayUs = 10000000;
   int64_t datastoreCheckTimeUs = 5000000;
   int64_t hostBlacklistTimeUs = 60000000;
   int64_t badHostLogThresholdUs = 300000000;
   int64_t masterValidTimeoutUs = 60000000;
   int64_t masterInvalidTimeoutUs = 60000000;
   int64_t masterVerifyTimeoutUs = 10000000;
   int64_t invalidMasterEventThreshold = 2;
   int64_t maxNotificationProcessingTimeUs = 250000;
   int64_t unreachableIPCountThreshold = 2;
   int64_t maxUnreachableIPTimeUs = 60000000;
   int64_t ipErrorLogThrottleLevel = 5;
   int64_t ipErrorLogIntervalUs = 60000000;
   int64_t quorumTimeoutS = 10;
   int64_t powerOffFileCreateTimeoutUs = 30000000;
   int64_t icmpPingIntervalUs = 1000000;
   int64_t hbDatastoreCleanupIntervalUs = 86400000000;
   int64_t minPingTimerTimeUs = 1000000;
   int64_t fetchPersistentDataTimeoutS = 2;
   int64_t testPingSize = 0;
   int64_t testPingsToSend = 0;
   int64_t icmpPingTimeoutUs = 5000000;
   int64_t deadIcmpPingIntervalUs = 10000000;
   int64_t stateLogIntervalUs = 600000000;
   bool useSsl = true;
   int64_t maxFileOpWaitTime = 0;

   // The table's keys from kel.tcpPort to kel.testPingsToSend, the re-readable ones, then
   // kel.useSSL and kel.maxFileOpWaitTime.
   void Read();
   // kel.icmpPingTimeout, kel.deadIcmpPingInterval and kel.stateLogInterval, logging changes.
   void Update();
};

} // namespace Csi::Cluster
