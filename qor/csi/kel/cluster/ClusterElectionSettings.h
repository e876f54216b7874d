// The master election's settings, held in microseconds.
#pragma once

#include "qor/csi/kel/cluster/ElectionDatagram.h"

#include <cstdint>

namespace Csi::Cluster {

// Read by the cluster manager at its initialisation and handed to the election, which keeps
// its own copy.
struct ClusterElectionSettings {
   int64_t startupTimeoutUs = 5000000;
   int64_t startupDelayUs = 5000000;
   // kel.hostTimeout: how long a slave waits for heartbeats, and a master's announced time.
   int64_t masterTimeoutUs = 10000000;
   int64_t electionTimeoutUs = 10000000;
   int64_t msgPeriodUs = 1000000;
   int32_t debugLevel = 0;
   uint16_t electionPort = 8182;
   int32_t tcpPort = 8182;
   uint32_t sendBufferSize = 65536;
   uint32_t ipErrorLogThrottleLevel = 5;
   uint64_t ipErrorLogIntervalUs = 60000000;
   int64_t masterValidTimeoutUs = 60000000;
   int64_t masterInvalidTimeoutUs = 60000000;
   int64_t masterVerifyTimeoutUs = 10000000;
   uint32_t invalidMasterEventThreshold = 2;
   uint64_t buildNumber = kElectionBuildNumber;

   // Every setting from the configuration (times given there in seconds, the message period
   // in microseconds).
   void Read();
};

} // namespace Csi::Cluster
