// The agent keys a cluster configuration may set in kel.cfg: the cluster manager's tuning keys.
#include "qor/csi/kel/cluster/ClusterConfigKeys.h"

#include <algorithm>
#include <iterator>

namespace Csi::Cluster {

namespace {

// Configuration paths, sorted. Everything else (logging, TLS, SOAP, kel/useSSL) is refused.
const char* const kTunableKeyPaths[] = {
    "kel/QuorumTimeout",
    "kel/badHostLogThreshold",
    "kel/clusterPollInterval",
    "kel/datastoreAcquireRetryTime",
    "kel/datastoreAcquireThreshold",
    "kel/datastoreCheckTime",
    "kel/datastoreHBCheckingStartTime",
    "kel/datastoreHeartbeatCheckInterval",
    "kel/datastoreHeartbeatWriteInterval",
    "kel/datastoreLockIOTimeout",
    "kel/datastoreLockVerifyTime",
    "kel/deadIcmpPingInterval",
    "kel/electionDebugLevel",
    "kel/electionMsgFrequency",
    "kel/electionPort",
    "kel/electionTimeout",
    "kel/fetchPersistentDataTimeout",
    "kel/forceHBCheckSlaveConnectTime",
    "kel/hbDatastoreCleanupInterval",
    "kel/hostBlacklistTime",
    "kel/hostTimeout",
    "kel/icmpPingInterval",
    "kel/icmpPingTimeout",
    "kel/invalidMasterEventThreshold",
    "kel/ioRetryThreads",
    "kel/ioRetryTime",
    "kel/ioThreads",
    "kel/ipErrorLogInterval",
    "kel/ipErrorLogThrottleLevel",
    "kel/kessaDatastoreLockIOTimeout",
    "kel/kessaMetadataRetryDelay",
    "kel/masterConnectTimeout",
    "kel/masterInvalidTimeout",
    "kel/masterValidTimeout",
    "kel/masterVerifyTimeout",
    "kel/maxFileOpWaitTime",
    "kel/maxNotificationProcessingTimeMS",
    "kel/maxUnreachableIPTime",
    "kel/minPingTimerTimeUS",
    "kel/powerOffFileCreateTimeout",
    "kel/startupDelay",
    "kel/startupTimeout",
    "kel/stateLogInterval",
    "kel/stateLogIntervalUS",
    "kel/tcpPort",
    "kel/testPingSize",
    "kel/testPingsToSend",
    "kel/unreachableIPCountThreshold",
    "powerOnListCheckInterval",
    "powerOnListWriteInterval",
};

} // namespace

bool IsClusterTunableKey(const std::string& path) {
   return std::binary_search(std::begin(kTunableKeyPaths), std::end(kTunableKeyPaths), path,
                             [](const std::string& a, const std::string& b) { return a < b; });
}

} // namespace Csi::Cluster
