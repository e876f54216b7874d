// The log entry points: one call writes one entry to every writer of the logger's output.
#pragma once

#include "pelion/core/Formatter.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"

#include <cstdint>

namespace Pelion::Service {

// The caller tests the level first and calls only when it is at most the logger's:
//    if (logger->level >= kLogInfo) Log(logger, kLogInfo, "[Class::Method] %1 done", what);
// Entries never throw: a failing entry is lost without a message. A writer may log from
// inside its Write; such nested entries are marked "(Log recursion level N)", and the third
// nesting ends the process once its line is written.

// Starts the calling thread's entry: binds a per-thread buffer and writes the line prefix.
void BeginLogEntry(Logger* logger, int32_t level);
// Ends it with a newline and hands it to the output; runs also when the message failed.
void EndLogEntry();

// The message as it is, up to its first NUL or 4 MiB.
void Log(Logger* logger, int32_t level, const char* message) noexcept;

// A "%1".."%9" template and one to nine arguments.
template <typename... Args>
void Log(Logger* logger, int32_t level, const char* format, const Args&... args) noexcept {
   static_assert(sizeof...(Args) >= 1 && sizeof...(Args) <= 9, "one to nine arguments");
   try {
      BeginLogEntry(logger, level);
      try {
         Format(*logger, format, args...);
      } catch (...) {
      }
      EndLogEntry();
   } catch (...) {
   }
}

} // namespace Pelion::Service
