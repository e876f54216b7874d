// The process's debug options and their reading from "pelion/debug".
#include "pelion/main/DebugOptions.h"

#include "pelion/core/Backtrace.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ExceptionBacktraceSettings.h"
#include "pelion/system/BacktraceSettings.h"
#include "pelion/system/DebugSymbolsPosix.h"

#include <vector>

namespace Pelion::Service {

namespace {

// Constant-initialised, so it holds the defaults before any static constructor runs.
constinit DebugOptions debugOptions;

bool ResolveSymbolsOption() {
   return debugOptions.resolveSymbols;
}

// Two exceptions built at two places: the innermost frames their backtraces share are those
// that building any exception adds.
[[gnu::noinline]] Exception BuiltAtOnePlace() {
   return Exception("machinery probe");
}

[[gnu::noinline]] Exception BuiltAtAnother() {
   return Exception("machinery probe");
}

std::vector<void*> ExceptionMachineryFrames() {
   const Exception one = BuiltAtOnePlace();
   const Exception other = BuiltAtAnother();
   std::vector<void*> shared;
   if (one.GetBacktrace() == nullptr || other.GetBacktrace() == nullptr) {
      return shared;
   }
   const System::Backtrace::Frames& a = one.GetBacktrace()->GetFrames();
   const System::Backtrace::Frames& b = other.GetBacktrace()->GetFrames();
   for (int32_t i = 0; i < a.frameCount && i < b.frameCount; ++i) {
      if (a.addresses[i] != b.addresses[i]) {
         break;
      }
      shared.push_back(a.addresses[i]);
   }
   return shared;
}

// The exception lines' backtraces follow exceptionBacktraceLogSize.
void ApplyExceptionBacktraceLimit() {
   ExceptionBacktraceSettings settings;
   settings.frameLimit = debugOptions.exceptionBacktraceLogSize;
   if (settings.frameLimit > 0) {
      settings.machineryFrames = ExceptionMachineryFrames();
   }
   SetExceptionBacktraceSettings(settings);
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
      ApplyExceptionBacktraceLimit();
      return;
   }
   section->GetBool("prefetchSymbols", debugOptions.prefetchSymbols);
   section->GetBool("prefetchCoreDumpLibs", debugOptions.prefetchCoreDumpLibs);
   section->GetBool("resolveSymbols", debugOptions.resolveSymbols);
   section->GetInt("exceptionBacktraceLogSize", debugOptions.exceptionBacktraceLogSize);
   ApplyExceptionBacktraceLimit();
   if (debugOptions.prefetchSymbols) {
      // Its answer is of no use here: a failed prefetch only means a slower crash report.
      System::PrefetchDebugSymbols();
   }
}

} // namespace Pelion::Service
