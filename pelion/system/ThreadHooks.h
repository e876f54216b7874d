// Callbacks that run when a thread joins a thread pool and when it leaves it.
#pragma once

#include "pelion/main/Functor.h"

namespace Pelion::System {

// Either hook may be empty. Not locked: register every pair during start-up, before pool
// threads exist.
void AddThreadHooks(const Functor<void>& startHook, const Functor<void>& exitHook);
// The start hooks in registration order.
void RunThreadStartHooks();
// The exit hooks in reverse registration order: later pairs may build on earlier ones, so
// they are undone first.
void RunThreadExitHooks();

} // namespace Pelion::System
