// A flag that one thread sets and one waiting thread consumes.
#pragma once

#include "pelion/core/NativeCondition.h"
#include "pelion/core/NativeMutex.h"

#include <cstdint>

namespace Pelion::System {

// A Set with nobody waiting is kept for the next Wait, so a wake-up that races ahead of
// its waiter is not lost; several Sets before a Wait count as one. Thread safe.
class AutoResetEvent {
public:
   AutoResetEvent() = default;
   AutoResetEvent(const AutoResetEvent&) = delete;
   AutoResetEvent& operator=(const AutoResetEvent&) = delete;

   void Set();
   // Returns once the event is set, and clears it.
   void Wait();
   // True while a thread is inside Wait; for diagnostics.
   bool HasWaiter() const;

private:
   mutable NativeMutex mutex;
   NativeCondition condition;
   int32_t signalled = 0;
   int32_t waiters = 0;
};

} // namespace Pelion::System
