// The shared "IO" logger of the stream layer.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"

#include <cstdint>

namespace Pelion::System {

// (Re)creates it as a child "IO" of the default logger at quiet, so that none of the stream
// layer's messages is written unless its level is raised. Each pool constructor calls it.
void InitIoLogger();
// The current "IO" logger; null before the first InitIoLogger. Thread safe.
Ref<Service::Logger> GetIoLogger();
// Whether `logger`, the "IO" logger as GetIoLogger gave it (perhaps null), writes `level`.
inline bool IoLogging(const Ref<Service::Logger>& logger, int32_t level) {
   return logger && logger->level >= level;
}

} // namespace Pelion::System
