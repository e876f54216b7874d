// A POSIX condition variable whose timed waits run on the monotonic clock.
#pragma once

#include "pelion/core/NativeMutex.h"

#include <cstdint>
#include <pthread.h>

namespace Pelion::System {

// Waits keep the mutex's owner word right: cleared while the mutex is given up, restored
// when the wait returns or throws. Errors throw SystemException with the error number.
class NativeCondition {
public:
   NativeCondition();
   NativeCondition(const NativeCondition&) = delete;
   NativeCondition& operator=(const NativeCondition&) = delete;
   ~NativeCondition();

   // The caller holds `mutex`. May wake without a signal.
   void Wait(NativeMutex& mutex);
   // Waits until the deadline in monotonic microseconds (GetMonotonicTime); false when it
   // passed. May wake early without a signal.
   bool WaitUntil(NativeMutex& mutex, uint64_t deadlineUs);
   void Signal();
   void Broadcast();

private:
   pthread_cond_t condition;
};

} // namespace Pelion::System
