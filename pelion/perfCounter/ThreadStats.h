// Per-thread statistics: lock-free builders merged when a thread's outermost work ends.
#pragma once

#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"

namespace Pelion::PerfCounter {

// Bracket a unit of work on the calling thread; calls nest. The outermost LeaveThreadStats
// merges the thread's builders into their maps and discards them; it never throws (an
// exception that is not a Pelion::Exception ends the process). A Leave without an Enter does
// nothing.
void EnterThreadStats();
void LeaveThreadStats() noexcept;

// The calling thread's builder for `map`, made empty on first use; valid until the thread's
// outermost LeaveThreadStats.
LwStatsBuilderImpl& GetThreadBuilder(PublishedAccumulatorMap* map);

} // namespace Pelion::PerfCounter
