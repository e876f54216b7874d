// Warms up the unwinder and symbol lookup, so a backtrace taken later in a crash or when
// memory is short need not load them.
#pragma once

namespace Pelion::System {

// One process-wide object; its answer is kept after the first prefetch.
class DebugSymbolsPosix {
public:
   virtual ~DebugSymbolsPosix() = default;

   // Takes a one-frame backtrace and resolves it to text; true when a text came back.
   virtual bool Prefetch();

   // The first call runs Prefetch, later ones return its answer. Not locked: start-up runs
   // it once before other threads.
   bool PrefetchOnce();

private:
   bool done = false;
   bool answer = false;
};

// PrefetchOnce of the process-wide object; the application's start-up calls it when the
// debug option "prefetchSymbols" is set.
bool PrefetchDebugSymbols();

} // namespace Pelion::System
