// The loggers of placement ("Placement") and of the storage-failure reservations ("Vmcp").
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Csi::Placement {

// Children of the default logger, kept for the life of the process. Thread safe.
Pelion::Service::Logger* GetPlacementLogger();
Pelion::Service::Logger* GetVmcpLogger();

// An entry on the placement logger, formatted only when its level lets it through.
template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetPlacementLogger(), level, format, args...);
}

template <typename... Args> void VmcpLogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetVmcpLogger(), level, format, args...);
}

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogTrivia;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

} // namespace Csi::Placement
