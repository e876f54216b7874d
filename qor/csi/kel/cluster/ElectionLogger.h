// The logger of the master election and its verification of other masters.
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

// The child "Election" of the default logger, kept for the life of the process. Thread safe.
Pelion::Service::Logger* GetElectionLogger();

// An entry on the election's logger, written only when its level lets it through.
template <typename... Args>
void ElectionLog(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetElectionLogger(), level, format, args...);
}

} // namespace Csi::Cluster
