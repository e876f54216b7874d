// The agent's work items on a manual clock, for tests of timer-driven agent code that must not
// sleep through its timers.
#pragma once

#include "pelion/core/Clock.h"
#include "pelion/core/Ref.h"
#include "pelion/system/test/ManualClock.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"

#include <cstdint>

namespace CsiTest {

// For its scope the process's monotonic clock is a manual one, and the work items queued or
// scheduled by Csi::QueueWorkItem and Csi::ScheduleWorkItem wait in a ManualScheduler: they
// run only inside Advance, on the calling thread, in the order of their times. Other pool
// work (the operation scheduler's workers, sockets) still runs on the real pool.
class ManualWorkItems {
public:
   ManualWorkItems() : ManualWorkItems(Pelion::System::GetMonotonicTime()) {}
   // The clock starts at `startUs` (ManualClock's own rule).
   explicit ManualWorkItems(uint64_t startUs)
       : clock(startUs), useClock(clock), scheduler(new Scheduler(clock)),
         useScheduler(*scheduler) {}
   ManualWorkItems(const ManualWorkItems&) = delete;
   ManualWorkItems& operator=(const ManualWorkItems&) = delete;

   // Moves the clock `us` ahead, running what falls due on the way; returns how many ran.
   int Advance(int64_t us) { return scheduler->Advance(us); }
   // Items neither run nor cancelled.
   int Pending() { return scheduler->Pending(); }
   uint64_t Now() { return clock.Now(); }
   // How often a thread went to sleep on the clock (ManualClock::Waits).
   uint64_t Waits() { return clock.Waits(); }

private:
   using Scheduler = Pelion::System::Testing::ManualScheduler;

   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock;
   Pelion::Ref<Scheduler> scheduler;
   Csi::ScopedWorkItemTarget useScheduler;
};

} // namespace CsiTest
