// The logger of the host health monitors.
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Csi::Monitor {

// The child "Monitor" of the default logger, made on first use and kept for the life of the
// process. Thread safe.
Pelion::Service::Logger* GetMonitorLogger();

// An entry on the monitors' logger, written only when its level lets it through.
template <typename... Args>
void MonitorLog(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetMonitorLogger(), level, format, args...);
}

} // namespace Csi::Monitor
