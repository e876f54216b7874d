// The clocks of the system layer, all in microseconds.
#pragma once

#include <cstdint>

namespace Pelion::System {

// The monotonic clock: the unit of every delay and time-out. Never decreases and never
// fails (should the clock ever fail, the wall clock stands in). Thread safe. Reads the clock
// in use (GetMonotonicClock), so a test's clock moves every timer and timed wait.
uint64_t GetMonotonicTime();

// A source of monotonic microseconds. The operating system's is in use unless a test
// installed another, such as a manual clock that moves only when the test advances it.
// Implementations are thread safe.
class MonotonicClock {
public:
   // Never decreases.
   virtual uint64_t Now() = 0;
   // The real time a wait of `remainingUs` on this clock may block before it reads the clock
   // again: all of it on the operating system's clock, a moment on a manual one.
   virtual int64_t RealWaitUs(int64_t remainingUs) = 0;

protected:
   ~MonotonicClock() = default;
};

MonotonicClock& GetMonotonicClock();
// Installs `clock` (null: the operating system's again) and returns the one in use before.
// The installed clock must outlive its use; tests install theirs with ScopedMonotonicClock.
MonotonicClock* SetMonotonicClock(MonotonicClock* clock);
// The deadline of the operating system's monotonic clock (CLOCK_MONOTONIC) at which a wait
// for `deadlineUs` of the clock in use next reads that clock.
uint64_t ToSystemMonotonicDeadline(uint64_t deadlineUs);

class ScopedMonotonicClock {
public:
   explicit ScopedMonotonicClock(MonotonicClock& clock) : previous(SetMonotonicClock(&clock)) {}
   ~ScopedMonotonicClock() { SetMonotonicClock(previous); }
   ScopedMonotonicClock(const ScopedMonotonicClock&) = delete;
   ScopedMonotonicClock& operator=(const ScopedMonotonicClock&) = delete;

private:
   MonotonicClock* previous;
};

// The base library's system timer; the object model times its property fetches with it.
uint64_t GetSystemTimerUs();

// The wall clock: UTC microseconds since the epoch. It may step; never use it for intervals.
// Thread safe. Reads the clock in use, so a test's wall clock moves every time stamp, the
// calendar times of DateTime's LocalNow and UtcNow included.
int64_t GetWallClockUs();

// A source of wall-clock microseconds. The operating system's is in use unless a test
// installed another (Testing::ManualWallClock). Implementations are thread safe.
class WallClock {
public:
   virtual int64_t Now() = 0;

protected:
   ~WallClock() = default;
};

// Installs `clock` (null: the operating system's again) and returns the one in use before
// (null for the operating system's). The installed clock must outlive its use.
WallClock* SetWallClock(WallClock* clock);

} // namespace Pelion::System
