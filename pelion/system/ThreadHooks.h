// Callbacks that run when a thread joins a thread pool, before each work item, and when it
// leaves the pool.
#pragma once

#include "pelion/core/Functor.h"

namespace Pelion::System {

// Either hook may be empty. Not locked: register every pair during start-up, before pool
// threads exist.
void AddThreadHooks(const Functor<void>& startHook, const Functor<void>& exitHook);
// The start hooks in registration order.
void RunThreadStartHooks();
// The exit hooks in reverse registration order: later pairs may build on earlier ones, so
// they are undone first.
void RunThreadExitHooks();

// A callback each pool thread runs before every work item, such as emptying a library's
// per-thread error state; it must not throw. Registered like the pairs above.
void AddWorkItemHook(const Functor<void>& hook);
// The work-item hooks in registration order.
void RunWorkItemHooks();

} // namespace Pelion::System
