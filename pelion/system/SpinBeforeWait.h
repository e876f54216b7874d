// A brief spin before a thread of the fair pool goes to sleep on a condition.
#pragma once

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

} // namespace Pelion::System
