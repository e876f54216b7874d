// The clock of tests that advance time without sleeping.
#pragma once

#include "pelion/core/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace Pelion::System::Testing {

// A monotonic clock that moves only when the test advances it. A wait or a timer on it blocks
// at most a millisecond of real time before it reads the clock again, so an advance reaches
// every waiter at once. Install it with ScopedMonotonicClock.
class ManualClock : public MonotonicClock {
public:
   // Starts at the time of the clock in use, so that what was timed before keeps its order.
   ManualClock() : now(GetMonotonicTime()) {}
   // Starts at `startUs`, for a test that times nothing before it and needs a given reading
   // (the time since boot, say).
   explicit ManualClock(uint64_t startUs) : now(startUs) {}

   uint64_t Now() override { return now.load(); }
   int64_t RealWaitUs(int64_t remainingUs) override {
      ++waits;
      return std::clamp<int64_t>(remainingUs, 0, kRealWaitUs);
   }
   void Advance(int64_t us) { now += static_cast<uint64_t>(us); }
   // How often a waiter went to sleep on it. A waiter reads the clock before each sleep, so
   // two more sleeps than a count taken show one that has read the clock since then.
   uint64_t Waits() const { return waits.load(); }

private:
   static constexpr int64_t kRealWaitUs = 1000;
   std::atomic<uint64_t> now;
   std::atomic<uint64_t> waits{0};
};

} // namespace Pelion::System::Testing
