// A guard that runs a function when its scope ends, also while an exception passes.
#pragma once

#include <functional>
#include <utility>

namespace Pelion {

// Runs the stored function (if any) on destruction, unless Dismiss emptied it first. The
// function must not throw.
class ScopeExitGuard {
public:
   explicit ScopeExitGuard(std::function<void()> function) : onExit(std::move(function)) {}
   // The usual case: the platform's free and a buffer a base-library routine allocated.
   ScopeExitGuard(void (*function)(void*), void* argument)
       : onExit(function == nullptr
                    ? std::function<void()>()
                    : std::function<void()>([function, argument] { function(argument); })) {}
   ScopeExitGuard(const ScopeExitGuard&) = delete;
   ScopeExitGuard& operator=(const ScopeExitGuard&) = delete;
   ~ScopeExitGuard() {
      if (onExit) {
         onExit();
      }
   }

   void Dismiss() noexcept { onExit = nullptr; }

private:
   std::function<void()> onExit;
};

// The name other parts of the library use for the same guard.
using ScopeExit = ScopeExitGuard;

} // namespace Pelion
