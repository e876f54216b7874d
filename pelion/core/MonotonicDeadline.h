// Deadlines on the monotonic clock, so that a step of the wall clock never stretches or
// cuts a wait.
#pragma once

#include <cstdint>
#include <ctime>

namespace Pelion::System {

// `now` plus a non-negative time-out, both in monotonic microseconds; saturates instead of
// wrapping. A negative time-out gives `now`.
uint64_t DeadlineAfter(uint64_t nowUs, int64_t timeoutUs);

// The absolute time for pthread_cond_timedwait on a CLOCK_MONOTONIC condition that waits for
// `deadlineUs` of the clock in use (GetMonotonicClock); on a test's clock the wait returns
// early, so that its caller reads the clock again.
timespec ToMonotonicTimespec(uint64_t deadlineUs);

} // namespace Pelion::System
