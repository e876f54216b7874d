// The datastore records' settings read from the configuration.
#include "qor/csi/kel/cluster/ClusterDatastoreSettings.h"

#include "qor/common/QorConfig.h"

namespace Csi::Cluster {
namespace {

constexpr uint64_t kUsPerSecond = 1000000;

// A negative setting counts as 0.
uint64_t ReadSeconds(const char* key, int64_t defaultSeconds) {
   const int64_t seconds = QorConfig::GetLong(defaultSeconds, key);
   return seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * kUsPerSecond;
}

} // namespace

void ClusterDatastoreSettings::Read() {
   acquireRetryTimeUs = ReadSeconds("kel.datastoreAcquireRetryTime", 30);
   ioRetryTimeUs = ReadSeconds("kel.ioRetryTime", 60);
   lockVerifyTimeUs = ReadSeconds("kel.datastoreLockVerifyTime", 30);
   lockIOTimeoutUs = ReadSeconds("kel.datastoreLockIOTimeout", 10);
   kessaLockIOTimeoutUs = ReadSeconds("kel.kessaDatastoreLockIOTimeout", 40);
   datastoreErrorTimeoutUs = ReadSeconds("kel.cluster.datastoreErrorTimeoutSec", 600);
   acquireOnlyIfProtectedList = QorConfig::GetBool(true, "kel.acquireOnlyIfProtectedList");
   heartbeatCheckIntervalUs = ReadSeconds("kel.datastoreHeartbeatCheckInterval", 10);
   powerOnListCheckIntervalUs = ReadSeconds("powerOnListCheckInterval", 15);
   forceHBCheckSlaveConnectTimeUs = ReadSeconds("kel.forceHBCheckSlaveConnectTime", 60);
   kessaMetadataRetryDelayUs = ReadSeconds("kel.kessaMetadataRetryDelay", 10);
   dumpKessaMetadata = QorConfig::GetBool(false, "kel.dumpKessaMetadata");
}

} // namespace Csi::Cluster
