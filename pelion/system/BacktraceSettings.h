// What backtraces read of the process's debug and log settings.
#pragma once

namespace Pelion::System {

// The core runtime's debug options and log set-up install their own sources at start-up,
// before other threads run; until then symbol mode 2 resolves nothing and the tag is the
// log's default component name "-". Read without a lock.
struct BacktraceSettings {
   // The "resolveSymbols" debug option, consulted by symbol mode 2.
   bool (*resolveSymbols)();
   // The log's component name, the tag of the header and of the compact form; never null.
   const char* (*componentName)();
};

const BacktraceSettings& GetBacktraceSettings();
void SetBacktraceSettings(const BacktraceSettings& settings);

} // namespace Pelion::System
