// An object with its own lock and a condition on it.
#pragma once

#include "pelion/core/LockableObject.h"

#include <cstdint>

namespace Pelion::System {

// The waits take the object's own lock, which the caller holds; otherwise as Condition.
class WaitableObject : public virtual LockableObject {
public:
   virtual void Wait() const = 0;
   // Microseconds of the monotonic clock; true when signalled, false when the time ran out.
   virtual bool TimedWait(int64_t timeoutUs) const = 0;
   virtual void Signal() const = 0;
   virtual void Broadcast() const = 0;
};

} // namespace Pelion::System
