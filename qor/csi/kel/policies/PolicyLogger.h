// The logger of the policies and their VM operations ("Policy").
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Csi::Policies {

// A child of the default logger, kept for the life of the process. Thread safe.
Pelion::Service::Logger* GetPolicyLogger();

// An entry on the policy logger, formatted only when its level lets it through.
template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetPolicyLogger(), level, format, args...);
}

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

} // namespace Csi::Policies
