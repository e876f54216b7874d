// The condition handed out by the system factory.
#pragma once

#include "pelion/core/LockableObject.h"
#include "pelion/core/Object.h"

#include <cstdint>

namespace Pelion::System {

// Waits release the caller's lock and take it again before they return (also when they
// throw). A signal while nobody waits is not remembered; each signal releases at most one
// waiter, a broadcast every thread waiting at that moment. Spurious wake-ups are absorbed.
// Errors throw SystemException. Thread safe.
class Condition : public virtual Object {
public:
   // The caller holds `lock`.
   virtual void Wait(const LockableObject& lock) const = 0;
   // Waits at most `timeoutUs` microseconds of the monotonic clock; true when released by
   // Signal or Broadcast, false when the time ran out. A negative time-out returns false at
   // once without releasing the lock.
   virtual bool TimedWait(const LockableObject& lock, int64_t timeoutUs) const = 0;
   virtual void Signal() const = 0;
   virtual void Broadcast() const = 0;
};

} // namespace Pelion::System
