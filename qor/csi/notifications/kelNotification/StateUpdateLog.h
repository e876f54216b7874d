// The error lines of the state-update bodies' readers, on the inventory's logger.
#pragma once

#include "pelion/core/Log.h"
#include "qor/common/QorLoggers.h"

namespace Csi::Notifications {

template <typename... Args> void LogBodyError(const char* format, const Args&... args) {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("Invt");
   if (logger->level >= Pelion::Service::kLogError) {
      Pelion::Service::Log(logger, Pelion::Service::kLogError, format, args...);
   }
}

// False, logged, for a value its enumeration [0, count) does not hold: a peer's number goes no
// further than the reader.
inline bool InEnumeration(const char* prefix, const char* field, int32_t value, int32_t count) {
   if (value >= 0 && value < count) {
      return true;
   }
   LogBodyError("%1 Value %2 of %3 is outside its enumeration", prefix, value, field);
   return false;
}

} // namespace Csi::Notifications
