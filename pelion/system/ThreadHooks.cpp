// Callbacks that run when a thread joins a thread pool and when it leaves it.
#include "pelion/system/ThreadHooks.h"

#include <utility>
#include <vector>

namespace Pelion::System {

namespace {

using HookPairs = std::vector<std::pair<Functor<void>, Functor<void>>>;

// Made on first use, so that static initialisers of other modules may register, and never
// destroyed, so that threads ending during exit still find it.
HookPairs& GetHooks()
{
   static HookPairs* const hooks = new HookPairs();
   return *hooks;
}

} // namespace

void AddThreadHooks(const Functor<void>& startHook, const Functor<void>& exitHook)
{
   GetHooks().emplace_back(startHook, exitHook);
}

void RunThreadStartHooks()
{
   for (const auto& [start, exit] : GetHooks()) {
      if (start) {
         start();
      }
   }
}

void RunThreadExitHooks()
{
   const HookPairs& hooks = GetHooks();
   for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
      if (it->second) {
         it->second();
      }
   }
}

} // namespace Pelion::System
