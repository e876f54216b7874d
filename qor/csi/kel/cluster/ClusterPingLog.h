// The ping engine's log lines, written to the cluster's logger.
#pragma once

#include "pelion/main/Log.h"
#include "qor/common/QorLoggers.h"

#include <cstdint>

namespace Csi::Cluster::PingLog {

template <typename... A> void At(int32_t level, const char* format, const A&... args) {
   Pelion::Service::Logger* logger = QorGetModuleLogger("Cluster");
   if (logger->level >= level) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

} // namespace Csi::Cluster::PingLog
