// The process's debug options and their reading from "pelion/debug".
#include "pelion/main/DebugOptions.h"

#include "pelion/core/Config.h"
#include "pelion/system/BacktraceSettings.h"
#include "pelion/system/DebugSymbolsPosix.h"

namespace Pelion::Service {

namespace {

// Constant-initialised, so it holds the defaults before any static constructor runs.
constinit DebugOptions debugOptions;

bool ResolveSymbolsOption() {
   return debugOptions.resolveSymbols;
}

} // namespace

const DebugOptions& GetDebugOptions() {
   return debugOptions;
}

void ReadDebugOptions(Config* config) {
   System::BacktraceSettings backtraceSettings = System::GetBacktraceSettings();
   backtraceSettings.resolveSymbols = &ResolveSymbolsOption;
   System::SetBacktraceSettings(backtraceSettings);

   Ref<Config::View> section;
   if (!config->GetView("pelion/debug", section)) {
      return;
   }
   section->GetBool("prefetchSymbols", debugOptions.prefetchSymbols);
   section->GetBool("prefetchCoreDumpLibs", debugOptions.prefetchCoreDumpLibs);
   section->GetBool("resolveSymbols", debugOptions.resolveSymbols);
   section->GetInt("exceptionBacktraceLogSize", debugOptions.exceptionBacktraceLogSize);
   if (debugOptions.prefetchSymbols) {
      // Its answer is of no use here: a failed prefetch only means a slower crash report.
      System::PrefetchDebugSymbols();
   }
}

} // namespace Pelion::Service
