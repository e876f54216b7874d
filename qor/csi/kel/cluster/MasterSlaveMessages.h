// The agent messages of the connection between a slave and its master: the slave's hello (0)
// and the master's confirmation (1), the network heartbeat (3) and its reply (2), the master's
// time stamp (4) and the test pings (15, 16).
#pragma once

#include <cstdint>

namespace Csi::Cluster {

constexpr uint32_t KEL_SM_SLAVE_MSG = 0;
constexpr uint32_t KEL_MS_SLAVE_CONFIRM_MSG = 1;
constexpr uint32_t KEL_SM_HEARTBEAT_REPLY_MSG = 2;
constexpr uint32_t KEL_MS_HEARTBEAT_MSG = 3;
constexpr uint32_t KEL_TIMESTAMP_MSG = 4;
constexpr uint32_t KEL_PING_MSG = 15;
constexpr uint32_t KEL_PING_REPLY_MSG = 16;

// Hello body: election id, UUID flag, UUID, padding, host id length, host id.
constexpr uint32_t kHelloUuidFlagOffset = 8;
constexpr uint32_t kHelloUuidOffset = 9;
constexpr uint32_t kHelloIdLengthOffset = 28;
constexpr uint32_t kHelloIdOffset = 32;
// Time stamp body: the master's time in microseconds.
constexpr uint32_t kTimestampBodyLength = 8;
// Ping body: series start, series length, number of this ping.
constexpr uint32_t kPingBodyLength = 16;

} // namespace Csi::Cluster
