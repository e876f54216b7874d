// The master election's settings read from the configuration.
#include "qor/csi/kel/cluster/ClusterElectionSettings.h"

#include "qor/common/QorConfig.h"
#include "qor/csi/kel/cluster/SecondsSetting.h"

namespace Csi::Cluster {

// Overwrites the settings with values from the configuration, each read passing a key and a
// fallback. The fallbacks equal the struct's own initializers once units are matched: 5 for the
// startup timeout here is 5000000 microseconds there. buildNumber is not read and keeps the value
// it had.
void ClusterElectionSettings::Read() {
   startupTimeoutUs = ReadSeconds("kel.startupTimeout", 5);
   startupDelayUs = ReadSeconds("kel.startupDelay", 5);
   masterTimeoutUs = ReadSeconds("kel.hostTimeout", 10);
   electionTimeoutUs = ReadSeconds("kel.electionTimeout", 10);
   // Taken as microseconds with no conversion, unlike the times around it: a configured 2 means
   // two microseconds, not two seconds.
   msgPeriodUs = QorConfig::GetLong(1000000, "kel.electionMsgFrequency");
   debugLevel = int32_t(QorConfig::GetLong(0, "kel.electionDebugLevel"));
   electionPort = uint16_t(QorConfig::GetLong(8182, "kel.electionPort"));
   tcpPort = int32_t(QorConfig::GetLong(8182, "kel.tcpPort"));
   sendBufferSize = uint32_t(QorConfig::GetLong(65536, "kel.electionSendBufferSize"));
   ipErrorLogThrottleLevel = uint32_t(QorConfig::GetLong(5, "kel.ipErrorLogThrottleLevel"));
   ipErrorLogIntervalUs = uint64_t(ReadSeconds("kel.ipErrorLogInterval", 60));
   masterValidTimeoutUs = ReadSeconds("kel.masterValidTimeout", 60);
   masterInvalidTimeoutUs = ReadSeconds("kel.masterInvalidTimeout", 60);
   masterVerifyTimeoutUs = ReadSeconds("kel.masterVerifyTimeout", 10);
   invalidMasterEventThreshold = uint32_t(QorConfig::GetLong(2, "kel.invalidMasterEventThreshold"));
}

} // namespace Csi::Cluster
