// The system factory's condition.
#pragma once

#include "pelion/core/NativeCondition.h"
#include "pelion/core/NativeMutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/Condition.h"

#include <cstdint>

namespace Pelion::System {

// Counts its waiters and the wake-ups granted to them, so that a spurious wake-up waits
// again and a signal never releases more threads than are waiting.
class ConditionPosix : public Condition, public ObjectImpl {
public:
   void Wait(const LockableObject& lock) const override;
   bool TimedWait(const LockableObject& lock, int64_t timeoutUs) const override;
   void Signal() const override;
   void Broadcast() const override;

private:
   class WaitScope;

   mutable NativeMutex mutex;
   mutable NativeCondition condition;
   mutable uint64_t waiters = 0;
   mutable uint64_t releases = 0;
};

} // namespace Pelion::System
