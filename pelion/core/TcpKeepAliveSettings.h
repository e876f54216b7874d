// The keep-alive settings that TCP sockets take from the process configuration.
#pragma once

#include <cstdint>

namespace Pelion::System {

struct TcpKeepAliveSettings {
   bool enabled = false;
   // Time without traffic before the first probe.
   int64_t idleTimeUs = 0;
   // Time between probes.
   int64_t probeTimeUs = 0;
   // Unanswered probes before the connection is dropped.
   int32_t probeCount = 0;
};

// The records for connected client sockets and for accepted connections: all zero (off)
// until the application's start-up sets them. The process may set them again while sockets
// connect and accept, so each socket takes a copy, one whole record, the old or the new.
TcpKeepAliveSettings GetClientKeepAliveSettings();
TcpKeepAliveSettings GetServerKeepAliveSettings();
void SetClientKeepAliveSettings(const TcpKeepAliveSettings& settings);
void SetServerKeepAliveSettings(const TcpKeepAliveSettings& settings);

} // namespace Pelion::System
