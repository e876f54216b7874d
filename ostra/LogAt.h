// A log entry written only when the logger's level lets it through.
#pragma once

#include "pelion/main/Log.h"

namespace Ostra {

template <typename... Args>
void LogAt(Pelion::Service::Logger* logger, int32_t level, const char* format,
           const Args&... args) {
   if (logger->level >= level) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

} // namespace Ostra
