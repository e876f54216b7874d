// The wall clock of tests that set the time of day.
#pragma once

#include "pelion/core/Clock.h"

#include <atomic>
#include <cstdint>

namespace Pelion::System::Testing {

// A wall clock that reads what the test set; in use for its lifetime, after which the clock
// it replaced is in use again.
class ManualWallClock final : public WallClock {
public:
   explicit ManualWallClock(int64_t nowUs) : now(nowUs), previous(SetWallClock(this)) {}
   ~ManualWallClock() { SetWallClock(previous); }
   ManualWallClock(const ManualWallClock&) = delete;
   ManualWallClock& operator=(const ManualWallClock&) = delete;

   int64_t Now() override { return now.load(); }
   void Set(int64_t us) { now = us; }

private:
   std::atomic<int64_t> now;
   WallClock* previous;
};

} // namespace Pelion::System::Testing
