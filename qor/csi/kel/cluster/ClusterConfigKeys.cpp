// The agent keys a cluster configuration may set in kel.cfg, each with the values it accepts.
#include "qor/csi/kel/cluster/ClusterConfigKeys.h"

#include "qor/common/QorConfig.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace Csi::Cluster {

namespace {

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

// Floors keep every check of a peer running (no 0 that switches pinging, heartbeats or the
// watch of a VM off) and ceilings keep the microsecond products far from overflow. Whether a
// key takes effect at once or at the agent's restart is its reader's: noted per group.
const ClusterTunableKey kTunableKeys[] = {
    // Cluster manager, read at start.
    {"kel/hostTimeout", 3, 10 * kMinute, "s"},
    {"kel/datastoreHBCheckingStartTime", 1, 10 * kMinute, "s"},
    {"kel/icmpPingInterval", 1, kMinute, "s"},
    {"kel/datastoreHeartbeatWriteInterval", 1, kMinute, "s"},
    {"kel/datastoreHeartbeatCheckCompletionTime", 1, kHour, "s"},
    {"kel/afterDeathHeartbeatTimeout", kMinute, kDay, "s"},
    {"kel/clusterPollInterval", 1, 5, "s"},
    {"kel/masterConnectTimeout", 1, 5 * kMinute, "s"},
    {"kel/datastoreAcquireThreshold", 30, kHour, "s"},
    {"kel/datastoreCheckTime", 1, 10 * kMinute, "s"},
    {"kel/hostBlacklistTime", 1, kHour, "s"},
    {"kel/badHostLogThreshold", 1, kDay, "s"},
    {"kel/maxUnreachableIPTime", 1, kHour, "s"},
    {"kel/unreachableIPCountThreshold", 1, 100, "count"},
    {"kel/QuorumTimeout", 1, 5 * kMinute, "s"},
    {"kel/powerOffFileCreateTimeout", 1, 10 * kMinute, "s"},
    {"kel/hbDatastoreCleanupInterval", kMinute, 7 * kDay, "s"},
    {"kel/minPingTimerTimeUS", 100000, 10000000, "us"},
    {"kel/fetchPersistentDataTimeout", 1, 5 * kMinute, "s"},
    {"kel/maxNotificationProcessingTimeMS", 1, 60000, "ms"},
    {"kel/stateLogIntervalUS", 10, kDay, "s"},
    {"kel/testPingSize", 0, 65000, "bytes"},
    {"kel/testPingsToSend", 0, 100, "count"},
    {"kel/maxFileOpWaitTime", 0, kHour, "as the host kernel takes it"},
    {"kel/ioThreads", 1, 64, "threads"},
    {"kel/ioRetryThreads", 1, 32, "threads"},
    {"kel/sslHandshakeThreads", 1, 32, "threads"},
    {"powerOnListWriteInterval", 1, kHour, "s"},
    // Cluster manager, re-read with every cluster configuration.
    {"kel/icmpPingTimeout", 1, kMinute, "s"},
    {"kel/deadIcmpPingInterval", 1, kHour, "s"},
    {"kel/stateLogInterval", 10, kDay, "s"},
    // Datastore records, re-read at each use (the heartbeat writer and the master's dead-host
    // timer read the check interval at start).
    {"kel/datastoreHeartbeatCheckInterval", 1, kHour, "s"},
    {"kel/datastoreAcquireRetryTime", 1, kHour, "s"},
    {"kel/ioRetryTime", 1, kHour, "s"},
    {"kel/datastoreLockVerifyTime", 1, 10 * kMinute, "s"},
    {"kel/datastoreLockIOTimeout", 1, 10 * kMinute, "s"},
    {"kel/kessaDatastoreLockIOTimeout", 1, 10 * kMinute, "s"},
    {"kel/kessaMetadataRetryDelay", 1, kHour, "s"},
    {"kel/cluster/datastoreErrorTimeoutSec", 1, kDay, "s"},
    {"kel/forceHBCheckSlaveConnectTime", 1, kHour, "s"},
    {"powerOnListCheckInterval", 1, kHour, "s"},
    // Master election, read at start.
    {"kel/startupTimeout", 1, 5 * kMinute, "s"},
    {"kel/startupDelay", 1, 5 * kMinute, "s"},
    {"kel/electionTimeout", 1, 5 * kMinute, "s"},
    {"kel/electionMsgFrequency", 100000, 10000000, "us"},
    {"kel/electionDebugLevel", 0, 3, "level"},
    {"kel/electionSendBufferSize", 8192, 4194304, "bytes"},
    {"kel/masterValidTimeout", 1, kHour, "s"},
    {"kel/masterInvalidTimeout", 1, kHour, "s"},
    {"kel/masterVerifyTimeout", 1, 10 * kMinute, "s"},
    {"kel/invalidMasterEventThreshold", 1, 100, "count"},
    {"kel/ipErrorLogThrottleLevel", 1, 1000, "count"},
    {"kel/ipErrorLogInterval", 1, kDay, "s"},
    // Failure policies: the watches re-read with every cluster configuration; the isolation
    // waits at each isolation; the monitoring cap and the acquired-datastore period once.
    {"kel/policy/unknownStateMonitorPeriod", 1, kHour, "s"},
    {"kel/policy/unknownStateMonitorPeriodForKessaVm", 1, kHour, "s"},
    {"kel/policy/uncleanPowerOffMonitorPeriod", 1, kHour, "s"},
    {"kel/policy/maxMonitorPeriod", 1, kHour, "s"},
    {"kel/policy/datastoreAcquiredMonitorPeriod", 1, kHour, "s"},
    {"kel/isolationPolicyDelaySec", 30, kHour, "s"},
    // The other hosts need the wait to take the isolated host's locks.
    {"kel/lockLeaseTimeoutUS", 10000000, 300000000, "us"},
    {"kel/lockCheckTimeoutUS", 1000000, 600000000, "us"},
    // Placement and execution, read at start; the in-progress threshold at each evaluation.
    {"kel/placementReevaluationPeriod", 5, kHour, "s"},
    {"kel/executionTimeout", kMinute, kHour, "s"},
    {"kel/executionRetryInitialExpBackoff", 1, kHour, "s"},
    {"kel/executionRetryDelay", 1, kHour, "s"},
    {"kel/executionRetryDelayMax", 1, kDay, "s"},
    {"kel/executionRecordRemovalDelay", 10, kHour, "s"},
    {"kel/executionUpdateBatchIntervalSeconds", 1, 5 * kMinute, "s"},
    {"kel/failoverInProgressThreshold", 0, 100, "percent"},
    // Inventory: the mark time-outs at each mark; the rest at start or at the host agent's
    // connection.
    {"kel/ft/cleanupTimeout", kMinute, kDay, "s"},
    {"kel/storageLumoCleanupTimeout", kMinute, kDay, "s"},
    {"kel/backupStateDelay", 1, kHour, "s"},
    {"kel/kovdMonitorPeriod", 1, kHour, "s"},
    {"kel/isolationPollInterval", 30, kDay, "s"},
    {"kel/hostPollInterval", 300, kDay, "s"},
    {"kel/hostHealthPingReplyTimeout", 1, 30, "s"},
    // Service: the event limits with every cluster configuration; the rest at start. The
    // memory and descriptor limits may only be raised: lowered they stop the agent.
    {"kel/event/maxMasterEvents", 10, 100000, "events"},
    {"kel/event/maxSlaveEvents", 10, 100000, "events"},
    {"kel/event/clockSkewThresholdSeconds", 1, kHour, "s"},
    {"kel/dumpRequestPollInterval", 1, kHour, "s"},
    {"kel/dumpProfileInterval", 1, kDay, "s"},
    {"kel/memoryCheckerTimeInSecs", 1, kHour, "s"},
    {"kel/WarnMemInMB", 200, 2048, "MiB"},
    {"kel/StopMemInMB", 250, 2048, "MiB"},
    {"kel/maxFds", 1024, 65536, "descriptors"},
    {"kel/mmapThresholdInKB", 4, 65536, "KiB"},
};

} // namespace

const ClusterTunableKey* FindClusterTunableKey(const std::string& path) {
   const auto found = std::find_if(std::begin(kTunableKeys), std::end(kTunableKeys),
                                   [&](const ClusterTunableKey& key) { return path == key.path; });
   return found == std::end(kTunableKeys) ? nullptr : &*found;
}

int64_t ReadTunableKey(const char* key, int64_t defaultValue) {
   const int64_t value = QorConfig::GetLong(defaultValue, key);
   std::string path(key);
   std::replace(path.begin(), path.end(), '.', '/');
   const ClusterTunableKey* range = FindClusterTunableKey(path);
   if (range == nullptr || (value >= range->minimum && value <= range->maximum)) {
      return value;
   }
   LogAt(Pelion::Service::kLogWarning, "[ReadTunableKey] %1 = %2 is outside %3..%4 %5: %6 is used",
         key, value, range->minimum, range->maximum, range->unit, defaultValue);
   return defaultValue;
}

bool IsWholeNumber(const std::string& value) {
   int64_t number = 0;
   const char* end = value.data() + value.size();
   const auto [last, error] = std::from_chars(value.data(), end, number);
   return (error == std::errc() || error == std::errc::result_out_of_range) && last == end;
}

bool IsInTunableRange(const ClusterTunableKey& key, const std::string& value) {
   int64_t number = 0;
   const char* end = value.data() + value.size();
   const auto [last, error] = std::from_chars(value.data(), end, number);
   return error == std::errc() && last == end && number >= key.minimum && number <= key.maximum;
}

bool AreHeartbeatTimesSound(int64_t writeInterval, int64_t checkInterval, int64_t completionTime) {
   return checkInterval + completionTime >= 2 * writeInterval;
}

} // namespace Csi::Cluster
