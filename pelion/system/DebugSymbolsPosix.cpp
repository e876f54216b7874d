// The symbol prefetch of the process.
#include "pelion/system/DebugSymbolsPosix.h"

#include <cstdlib>
#include <execinfo.h>

namespace Pelion::System {

bool DebugSymbolsPosix::Prefetch() {
   void* frame = nullptr;
   int count = backtrace(&frame, 1);
   char** text = backtrace_symbols(&frame, count);
   bool produced = count > 0 && text != nullptr;
   free(text);
   return produced;
}

bool DebugSymbolsPosix::PrefetchOnce() {
   if (!done) {
      answer = Prefetch();
      done = true;
   }
   return answer;
}

bool PrefetchDebugSymbols() {
   static DebugSymbolsPosix symbols;
   return symbols.PrefetchOnce();
}

} // namespace Pelion::System
