// Reading the cluster manager's settings.
#include "qor/csi/kel/cluster/ClusterManagerSettings.h"

#include "qor/common/QorConfig.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/cluster/SecondsSetting.h"

namespace Csi::Cluster {
namespace {

constexpr int64_t kUsPerSecond = 1000000;
// Recently acquired datastores are remembered at least this long.
constexpr int64_t kMinDatastoreAcquireThresholdS = 30;

int64_t Plain(const char* key, int64_t defaultValue) {
   return QorConfig::GetLong(defaultValue, key);
}

} // namespace

void ClusterManagerSettings::Read() {
   ioThreads = Plain("kel.ioThreads", 20);
   ioRetryThreads = Plain("kel.ioRetryThreads", 5);
   tcpPort = uint32_t(Plain("kel.tcpPort", 8182));
   hostTimeoutUs = ReadSeconds("kel.hostTimeout", 10);
   // Seconds, whatever the name says.
   stateLogIntervalUSUs = ReadSeconds("kel.stateLogIntervalUS", 600);
   datastoreHBCheckingStartTimeUs = ReadSeconds("kel.datastoreHBCheckingStartTime", 3);
   ioRetryTimeUs = ReadSeconds("kel.ioRetryTime", 60);
   datastoreHeartbeatWriteIntervalUs = ReadSeconds("kel.datastoreHeartbeatWriteInterval", 5);
   datastoreHeartbeatCheckIntervalUs = ReadSeconds("kel.datastoreHeartbeatCheckInterval", 10);
   forceHBCheckSlaveConnectTimeUs = ReadSeconds("kel.forceHBCheckSlaveConnectTime", 60);
   powerOnListWriteIntervalUs = ReadSeconds("powerOnListWriteInterval", 30);
   powerOnListCheckIntervalUs = ReadSeconds("powerOnListCheckInterval", 15);
   masterConnectTimeoutMs = Plain("kel.masterConnectTimeout", 30) * 1000;
   clusterPollIntervalMs = Plain("kel.clusterPollInterval", 1) * 1000;
   int64_t acquireThresholdS = Plain("kel.datastoreAcquireThreshold", 30);
   // A negative value too: it would otherwise become a lifetime of centuries.
   if (acquireThresholdS < kMinDatastoreAcquireThresholdS) {
      acquireThresholdS = kMinDatastoreAcquireThresholdS;
   }
   datastoreAcquireThresholdUs = acquireThresholdS * kUsPerSecond;
   datastoreAcquireRetryTimeUs = ReadSeconds("kel.datastoreAcquireRetryTime", 30);
   datastoreLockVerifyTimeUs = ReadSeconds("kel.datastoreLockVerifyTime", 30);
   datastoreLockIOTimeoutUs = ReadSeconds("kel.datastoreLockIOTimeout", 10);
   kessaDatastoreLockIOTimeoutUs = ReadSeconds("kel.kessaDatastoreLockIOTimeout", 40);
   kessaMetadataRetryDelayUs = ReadSeconds("kel.kessaMetadataRetryDelay", 10);
   datastoreCheckTimeUs = ReadSeconds("kel.datastoreCheckTime", 5);
   hostBlacklistTimeUs = ReadSeconds("kel.hostBlacklistTime", 60);
   badHostLogThresholdUs = ReadSeconds("kel.badHostLogThreshold", 300);
   masterValidTimeoutUs = ReadSeconds("kel.masterValidTimeout", 60);
   masterInvalidTimeoutUs = ReadSeconds("kel.masterInvalidTimeout", 60);
   masterVerifyTimeoutUs = ReadSeconds("kel.masterVerifyTimeout", 10);
   invalidMasterEventThreshold = Plain("kel.invalidMasterEventThreshold", 2);
   maxNotificationProcessingTimeUs = Plain("kel.maxNotificationProcessingTimeMS", 250) * 1000;
   unreachableIPCountThreshold = Plain("kel.unreachableIPCountThreshold", 2);
   maxUnreachableIPTimeUs = ReadSeconds("kel.maxUnreachableIPTime", 60);
   ipErrorLogThrottleLevel = Plain("kel.ipErrorLogThrottleLevel", 5);
   ipErrorLogIntervalUs = ReadSeconds("kel.ipErrorLogInterval", 60);
   quorumTimeoutS = Plain("kel.QuorumTimeout", 10);
   powerOffFileCreateTimeoutUs = ReadSeconds("kel.powerOffFileCreateTimeout", 30);
   icmpPingIntervalUs = ReadSeconds("kel.icmpPingInterval", 1);
   hbDatastoreCleanupIntervalUs = ReadSeconds("kel.hbDatastoreCleanupInterval", 86400);
   minPingTimerTimeUs = Plain("kel.minPingTimerTimeUS", 1000000);
   fetchPersistentDataTimeoutS = Plain("kel.fetchPersistentDataTimeout", 2);
   testPingSize = Plain("kel.testPingSize", 0);
   testPingsToSend = Plain("kel.testPingsToSend", 0);
   Update();
   useSsl = QorConfig::GetBool(true, "kel.useSSL");
   maxFileOpWaitTime = Plain("kel.maxFileOpWaitTime", 0);
}

void ClusterManagerSettings::Update() {
   Csi::UpdateFromConfig("kel.icmpPingTimeout", 5, kUsPerSecond, icmpPingTimeoutUs);
   Csi::UpdateFromConfig("kel.deadIcmpPingInterval", 10, kUsPerSecond, deadIcmpPingIntervalUs);
   Csi::UpdateFromConfig("kel.stateLogInterval", 600, kUsPerSecond, stateLogIntervalUs);
}

} // namespace Csi::Cluster
