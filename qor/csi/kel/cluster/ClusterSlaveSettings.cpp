// The slave records' settings read from the configuration.
#include "qor/csi/kel/cluster/ClusterSlaveSettings.h"

#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/cluster/SecondsSetting.h"

namespace Csi::Cluster {
namespace {

// Fills the slave timing settings from configuration values in seconds and keeps them in
// microseconds; Read loads them all and ends with Update, which can also run alone for the two
// ping settings.
constexpr int64_t kUsPerSecond = 1000000;

} // namespace

void ClusterSlaveSettings::Read() {
   hostTimeoutUs = ReadSeconds("kel.hostTimeout", 10);
   datastoreHBCheckingStartTimeUs = ReadSeconds("kel.datastoreHBCheckingStartTime", 3);
   // Seconds, whatever its name says.
   timestampIntervalUs = ReadSeconds("kel.stateLogIntervalUS", 600);
   icmpPingIntervalUs = ReadSeconds("kel.icmpPingInterval", 1);
   // By default 10 s + 5 s, giving 15000000.
   datastoreHeartbeatTimeoutUs = ReadSeconds("kel.datastoreHeartbeatCheckInterval", 10) +
                                 ReadSeconds("kel.datastoreHeartbeatCheckCompletionTime", 5);
   afterDeathHeartbeatTimeoutUs = ReadSeconds("kel.afterDeathHeartbeatTimeout", 3600);
   Update();
}

void ClusterSlaveSettings::Update() {
   // A value of 0 turns the ping phase off, and MarkUnreachableOrDead then goes straight to Dead.
   Csi::UpdateFromConfig("kel.icmpPingTimeout", 5, kUsPerSecond, icmpPingTimeoutUs);
   Csi::UpdateFromConfig("kel.deadIcmpPingInterval", 10, kUsPerSecond, deadIcmpPingIntervalUs);
}

} // namespace Csi::Cluster
