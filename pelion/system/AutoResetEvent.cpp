// A flag that one thread sets and one waiting thread consumes.
#include "pelion/system/AutoResetEvent.h"

namespace Pelion::System {

void AutoResetEvent::Set() {
   NativeMutexLocker locker(mutex);
   signalled = 1;
   if (waiters > 0) {
      condition.Signal();
   }
}

void AutoResetEvent::Wait() {
   NativeMutexLocker locker(mutex);
   ++waiters;
   try {
      while (signalled == 0) {
         condition.Wait(mutex);
      }
   } catch (...) {
      --waiters;
      throw;
   }
   signalled = 0;
   --waiters;
}

bool AutoResetEvent::HasWaiter() const {
   NativeMutexLocker locker(mutex);
   return waiters > 0;
}

} // namespace Pelion::System
