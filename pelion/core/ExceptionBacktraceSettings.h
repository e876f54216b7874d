// How much of an exception's backtrace the formatter shows.
#pragma once

#include <cstdint>
#include <vector>

namespace Pelion {

// Filled once by the application's start-up, before other threads run; read without a lock.
struct ExceptionBacktraceSettings {
   // At most this many frames are shown; 0 shows none.
   int32_t frameLimit = 64;
   // The innermost frames that building an exception adds to every backtrace, which the
   // formatter leaves out.
   std::vector<void*> machineryFrames;
};

const ExceptionBacktraceSettings& GetExceptionBacktraceSettings();
void SetExceptionBacktraceSettings(const ExceptionBacktraceSettings& settings);

} // namespace Pelion
