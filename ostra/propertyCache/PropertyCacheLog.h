// The logger that every property cache of the process writes to.
#pragma once

#include "pelion/main/Log.h"
#include "pelion/main/Logger.h"

#include <cstdint>

namespace Ostra {

// "PropertyCache", a child of the default logger, made on first use.
Pelion::Service::Logger* GetPropertyCacheLogger();

// Formats only when the level lets the entry through, since values are large.
template <typename... Args> void LogCache(int32_t level, const char* format, const Args&... args) {
   Pelion::Service::Logger* logger = GetPropertyCacheLogger();
   if (logger->level >= level) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

} // namespace Ostra
