// A brief spin before a thread of the fair pool goes to sleep on a condition.
#pragma once

#include "pelion/core/NativeMutex.h"

namespace Pelion::System {

// Hand-overs between the pool's stages take microseconds under load, far less than a sleep
// and a wake-up; spinning that long first spares both. Returns when `ready` answers true or
// the spin is over; the caller then checks again under its lock.
template <typename Ready> void SpinBeforeWait(const Ready& ready) {
   for (int spin = 0; spin < 1000; ++spin) {
      if (ready()) {
         return;
      }
      __builtin_ia32_pause();
   }
}

// Holds a native mutex for one scope, trying it briefly before sleeping on it: the stages of the
// fair pool hold their locks for nanoseconds, while a sleep and a wake-up on a contended lock
// cost microseconds on both sides.
class SpinningLocker {
public:
   explicit SpinningLocker(NativeMutex& mutex) noexcept : mutex(mutex) {
      for (int spin = 0; spin < 100; ++spin) {
         if (mutex.TryLock()) {
            return;
         }
         __builtin_ia32_pause();
      }
      mutex.Lock();
   }
   SpinningLocker(const SpinningLocker&) = delete;
   SpinningLocker& operator=(const SpinningLocker&) = delete;
   ~SpinningLocker() { mutex.Unlock(); }

private:
   NativeMutex& mutex;
};

} // namespace Pelion::System
