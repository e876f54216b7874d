// A log entry written only when the logger's level lets it through.
#pragma once

#include "pelion/core/Log.h"
#include "pelion/core/Logger.h"

#include <atomic>
#include <cstdint>

namespace Ostra {

inline bool LogEnabled(Pelion::Service::Logger* logger, int32_t level) {
   return logger->level.load(std::memory_order_relaxed) >= level;
}

template <typename... Args>
void LogAt(Pelion::Service::Logger* logger, int32_t level, const char* format,
           const Args&... args) {
   if (LogEnabled(logger, level)) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

} // namespace Ostra
