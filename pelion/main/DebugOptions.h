// The process's debug options: preparations for diagnosing crashes.
#pragma once

#include <cstdint>

namespace Pelion::Service {

class Config;

struct DebugOptions {
   // Load the unwinder and symbol lookup at start-up, before a crash could need them.
   bool prefetchSymbols = false;
   // Take a live core dump during start-up, which loads what dumping needs.
   bool prefetchCoreDumpLibs = false;
   // Whether backtraces that follow the configuration resolve symbol names.
   bool resolveSymbols = false;
   // Frames of an exception's backtrace that log lines show.
   int32_t exceptionBacktraceLogSize = 64;
};

// Holds the defaults before main runs; written only by ReadDebugOptions during start-up on
// the main thread and read afterwards without a lock.
const DebugOptions& GetDebugOptions();

// The application's start-up step for the "pelion/debug" section: an absent section keeps
// every default, a malformed value throws NumberFormatException (the options read before it
// are kept). Makes the backtraces' symbol mode 2 follow resolveSymbols, and the exception
// lines' backtraces follow exceptionBacktraceLogSize without the exception machinery's frames.
void ReadDebugOptions(Config* config);

} // namespace Pelion::Service
