// The system factory's condition.
#include "pelion/system/ConditionPosix.h"

#include "pelion/core/Clock.h"
#include "pelion/core/MonotonicDeadline.h"

#include <algorithm>

namespace Pelion::System {

// Entering takes the internal mutex before giving up the caller's lock, so a signal sent
// after the caller took its lock cannot be missed. Leaving gives up the internal mutex
// before taking the caller's lock again, so a signaller holding that lock cannot deadlock
// with us.
class ConditionPosix::WaitScope {
public:
   WaitScope(const ConditionPosix& owner, const LockableObject& lock) : owner(owner), lock(lock) {
      owner.mutex.Lock();
      try {
         lock.Unlock();
      } catch (...) {
         owner.mutex.Unlock();
         throw;
      }
      ++owner.waiters;
   }
   WaitScope(const WaitScope&) = delete;
   WaitScope& operator=(const WaitScope&) = delete;
   ~WaitScope() {
      --owner.waiters;
      owner.mutex.Unlock();
      lock.Lock();
   }

   // Takes a granted wake-up, if there is one.
   bool TakeRelease() {
      if (owner.releases == 0) {
         return false;
      }
      --owner.releases;
      return true;
   }

private:
   const ConditionPosix& owner;
   const LockableObject& lock;
};

void ConditionPosix::Wait(const LockableObject& lock) const {
   WaitScope scope(*this, lock);
   do {
      condition.Wait(mutex);
   } while (!scope.TakeRelease());
}

bool ConditionPosix::TimedWait(const LockableObject& lock, int64_t timeoutUs) const {
   if (timeoutUs < 0) {
      return false;
   }
   WaitScope scope(*this, lock);
   uint64_t deadline = DeadlineAfter(GetMonotonicTime(), timeoutUs);
   for (;;) {
      condition.WaitUntil(mutex, deadline);
      if (scope.TakeRelease()) {
         return true;
      }
      if (GetMonotonicTime() >= deadline) {
         return false;
      }
   }
}

void ConditionPosix::Signal() const {
   NativeMutexLocker locker(mutex);
   releases = std::min(waiters, releases + 1);
   condition.Signal();
}

void ConditionPosix::Broadcast() const {
   NativeMutexLocker locker(mutex);
   releases = waiters;
   condition.Broadcast();
}

} // namespace Pelion::System
