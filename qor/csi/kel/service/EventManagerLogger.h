// The logger of the event manager and its messages.
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Csi {

// The child "EventManager" of the default logger, kept for the life of the process. Thread
// safe.
Pelion::Service::Logger* GetEventManagerLogger();

// An entry on that logger, written only when its level lets it through.
template <typename... Args> void LogEvents(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(GetEventManagerLogger(), level, format, args...);
}

} // namespace Csi
