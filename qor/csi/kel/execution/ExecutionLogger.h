// The failover execution's logger, "Execution".
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Csi::Execution {

// A child of the default logger, kept for the life of the process. Thread safe.
Pelion::Service::Logger* GetExecutionLogger();

// An entry on the execution logger, formatted only when its level lets it through.
template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetExecutionLogger(), level, format, args...);
}

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

} // namespace Csi::Execution
