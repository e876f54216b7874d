// The statistics provider's logger, shared by its source files only.
#pragma once

#include "ostra/LogAt.h"
#include "ostra/MethodFault.h"
#include "pelion/core/LogLevel.h"
#include "qor/common/QorLoggers.h"

#include <cstdint>
#include <string>

namespace Csi::StatsLog {

template <typename... Args> void At(int32_t level, const char* format, const Args&... args) {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("PerfProvider");
   Ostra::LogAt(logger, level, format, args...);
}

// The fault's own text, else its type's name.
inline std::string FaultText(const Ostra::MethodFault::Exception& e) {
   if (e.GetFault() != nullptr && !e.GetFault()->GetMessage().empty()) {
      return e.GetFault()->GetMessage();
   }
   return e.what();
}

} // namespace Csi::StatsLog
