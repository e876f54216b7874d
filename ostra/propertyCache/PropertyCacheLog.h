// The logger that every property cache of the process writes to.
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Ostra {

// "PropertyCache", a child of the default logger, made on first use.
Pelion::Service::Logger* GetPropertyCacheLogger();

// Formats only when the level lets the entry through, since values are large.
template <typename... Args> void LogCache(int32_t level, const char* format, const Args&... args) {
   LogAt(GetPropertyCacheLogger(), level, format, args...);
}

} // namespace Ostra
