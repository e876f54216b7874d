// The clocks of the system layer, all in microseconds.
#pragma once

#include <cstdint>

namespace Pelion::System {

// The monotonic clock: the unit of every delay and time-out. Never decreases and never
// fails (should the clock ever fail, the wall clock stands in). Thread safe.
uint64_t GetMonotonicTime();

// The base library's system timer; the object model times its property fetches with it.
uint64_t GetSystemTimerUs();

// The wall clock: microseconds since the epoch. It may step; never use it for intervals.
int64_t GetWallClockUs();

} // namespace Pelion::System
