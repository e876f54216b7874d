// The scoped guard over any lock.
#pragma once

#include "pelion/core/LockableObject.h"

#include <exception>

namespace Pelion::System {

// Locks on construction and unlocks on destruction; a failing unlock ends the process.
class MutexLocker {
public:
   explicit MutexLocker(const LockableObject& lock) : lock(lock) { lock.Lock(); }
   explicit MutexLocker(const LockableObject* lock) : MutexLocker(*lock) {}
   MutexLocker(const MutexLocker&) = delete;
   MutexLocker& operator=(const MutexLocker&) = delete;
   ~MutexLocker() noexcept { lock.Unlock(); }

private:
   const LockableObject& lock;
};

} // namespace Pelion::System
