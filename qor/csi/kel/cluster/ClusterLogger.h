// The logger of the cluster's membership and storage code.
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Csi::Cluster {

// The child "Cluster" of the default logger, kept for the life of the process. Thread safe.
Pelion::Service::Logger* GetClusterLogger();

// An entry on the cluster's logger, written only when its level lets it through.
template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetClusterLogger(), level, format, args...);
}

} // namespace Csi::Cluster
