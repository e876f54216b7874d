// The loggers of the property side of the runtime and the level-checked entry they use.
#pragma once

#include "pelion/main/Log.h"
#include "pelion/main/Logger.h"

#include <cstdint>

namespace Ostra {

// Children of the default logger, made on first use and kept for the process.
Pelion::Service::Logger* GetProviderLogger();
Pelion::Service::Logger* GetJournalLogger();

inline bool LogEnabled(Pelion::Service::Logger* logger, int32_t level) {
   return logger->level.load(std::memory_order_relaxed) >= level;
}

// Writes the entry only when the logger's level reaches `level`.
template <typename... Args>
void LogAt(Pelion::Service::Logger* logger, int32_t level, const char* format,
           const Args&... args) {
   if (LogEnabled(logger, level)) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

} // namespace Ostra
