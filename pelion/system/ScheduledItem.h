// The handle of delayed work and of descriptor watches.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"

namespace Pelion::System {

// Returned by the pools for every schedule and watch. Thread safe.
class ScheduledItem : public virtual Object {
public:
   // True when something pending was withdrawn: its callback will not run. False when
   // nothing was pending (already fired, already cancelled, or its callback has started).
   virtual bool Cancel() = 0;
   // An object the owner attaches to the item; no reference is added for the caller.
   virtual Object* GetUserData() = 0;
   virtual void SetUserData(Object* data) = 0;
};

// Receives the item of the schedule that fired, so that an owner who re-schedules can tell
// a stale callback from the current one.
using ScheduledCallback = Functor<void, ScheduledItem*>;

} // namespace Pelion::System
