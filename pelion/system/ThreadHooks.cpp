// Callbacks that run when a thread joins a thread pool, before each work item, and when it
// leaves the pool.
#include "pelion/system/ThreadHooks.h"

#include <utility>
#include <vector>

namespace Pelion::System {

namespace {

using HookPairs = std::vector<std::pair<Functor<void>, Functor<void>>>;

// Made on first use, so that static initialisers of other modules may register, and never
// destroyed, so that threads ending during exit still find it.
HookPairs& GetHooks() {
   static HookPairs* const hooks = new HookPairs();
   return *hooks;
}

std::vector<Functor<void>>& GetWorkItemHooks() {
   static auto* const hooks = new std::vector<Functor<void>>();
   return *hooks;
}

} // namespace

void AddThreadHooks(const Functor<void>& startHook, const Functor<void>& exitHook) {
   GetHooks().emplace_back(startHook, exitHook);
}

void RunThreadStartHooks() {
   for (const auto& [start, exit] : GetHooks()) {
      if (start) {
         start();
      }
   }
}

void RunThreadExitHooks() {
   const HookPairs& hooks = GetHooks();
   for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
      if (it->second) {
         it->second();
      }
   }
}

void AddWorkItemHook(const Functor<void>& hook) {
   GetWorkItemHooks().push_back(hook);
}

void RunWorkItemHooks() {
   for (const auto& hook : GetWorkItemHooks()) {
      hook();
   }
}

} // namespace Pelion::System
