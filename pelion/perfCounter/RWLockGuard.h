// A scoped hold on a read-write lock.
#pragma once

#include "pelion/core/RWLockableObject.h"

namespace Pelion::PerfCounter {

// Takes the read or the write side on construction and releases it on destruction.
class RWLockGuard {
public:
   enum Side { kRead, kWrite };

   RWLockGuard(const System::RWLockableObject& lock, Side side) : lock(lock) {
      if (side == kRead) {
         lock.LockRead();
      } else {
         lock.LockWrite();
      }
   }
   RWLockGuard(const RWLockGuard&) = delete;
   RWLockGuard& operator=(const RWLockGuard&) = delete;
   ~RWLockGuard() noexcept { lock.Unlock(); }

private:
   const System::RWLockableObject& lock;
};

} // namespace Pelion::PerfCounter
