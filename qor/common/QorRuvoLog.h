// Logging of the HA configuration sources through the "qorRuvo" module logger.
#pragma once

#include "pelion/core/Log.h"
#include "qor/common/QorLoggers.h"

#include <cstdint>

namespace QorRuvo {

// Formats and writes the message only when the module logger's level lets it through.
template <typename... Args> void LogAt(int32_t level, const char* format, const Args&... args) {
   Pelion::Service::Logger* logger = QorGetModuleLogger("qorRuvo");
   if (logger->level >= level) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

} // namespace QorRuvo
