// Switches the process's keep-alive settings on for one TCP connection.
#pragma once

#include "pelion/core/TcpKeepAliveSettings.h"
#include "pelion/net/TCPNativeOptions.h"

namespace Pelion::System {

// Nothing when `settings` is disabled; otherwise keep-alive on, then idle time, interval and
// count, stopping at the first failure (what was set stays set). A failure never reaches the
// caller: it is logged on the "IO" logger, a closed or invalid socket at warning, anything
// else at error. `tag` names the side ("client", "server"). Exceptions that are not the core
// library's pass through.
void ApplyKeepAlive(TCPNativeOptions* options, const TcpKeepAliveSettings& settings,
                    const char* tag);

} // namespace Pelion::System
