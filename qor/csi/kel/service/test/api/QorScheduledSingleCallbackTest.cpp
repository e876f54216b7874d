// The single callback on a manual scheduler: one run at a time, requests during a run armed
// when it returns, and the minimum interval.
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"
#include "pelion/core/Exception.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"

#include <gtest/gtest.h>

namespace {

TEST(QorScheduledSingleCallback, RunsOnceAtATimeAndArmsARequestMadeDuringARun) {
   Pelion::System::Testing::ManualClock clock;
   Pelion::Ref<Pelion::System::Testing::ManualScheduler> scheduler(
       new Pelion::System::Testing::ManualScheduler(clock));
   Csi::ScopedWorkItemTarget target(*scheduler);
   int runs = 0;
   Pelion::Ref<QorScheduledSingleCallback> callback;
   callback = new QorScheduledSingleCallback([&] {
      ++runs;
      if (runs == 1) {
         EXPECT_TRUE(callback->IsRunning());
         // Asked for during the run: armed when it returns, once.
         callback->Request(1000);
         callback->Request(1000);
      }
   });
   EXPECT_TRUE(callback->Request(500));
   EXPECT_TRUE(callback->Request(10));
   scheduler->Advance(499);
   EXPECT_EQ(runs, 0);
   scheduler->Advance(1);
   EXPECT_EQ(runs, 1);
   EXPECT_TRUE(callback->IsPending());
   scheduler->Advance(2000);
   EXPECT_EQ(runs, 2);
   EXPECT_FALSE(callback->IsPending());
   scheduler->Advance(100000);
   EXPECT_EQ(runs, 2);
}

TEST(QorScheduledSingleCallback, ARequestWithinTheMinimumIntervalIsDropped) {
   Pelion::System::Testing::ManualClock clock;
   Pelion::Ref<Pelion::System::Testing::ManualScheduler> scheduler(
       new Pelion::System::Testing::ManualScheduler(clock));
   Csi::ScopedWorkItemTarget target(*scheduler);
   int runs = 0;
   Pelion::Ref<QorScheduledSingleCallback> callback(
       new QorScheduledSingleCallback([&] { ++runs; }));
   callback->SetMinInterval(3600000000);
   EXPECT_TRUE(callback->Request(0, true));
   scheduler->Advance(0);
   EXPECT_EQ(runs, 1);
   EXPECT_FALSE(callback->Request(0, true));
   EXPECT_TRUE(callback->Request(0, false));
   scheduler->Advance(0);
   EXPECT_EQ(runs, 2);
}

// The pool's answer at its limit: nothing can be scheduled.
class RefusingScheduler : public Pelion::System::Testing::ManualScheduler {
public:
   using ManualScheduler::ManualScheduler;
   void ScheduleWork(const Pelion::System::ScheduledCallback&, int64_t,
                     Pelion::Ref<Pelion::System::ScheduledItem>&) override {
      throw Pelion::Exception("Too many scheduled work items");
   }
};

TEST(QorScheduledSingleCallback, ARefusedScheduleLeavesNothingPending) {
   Pelion::System::Testing::ManualClock clock;
   Pelion::Ref<Pelion::System::Testing::ManualScheduler> scheduler(
       new Pelion::System::Testing::ManualScheduler(clock));
   int runs = 0;
   Pelion::Ref<QorScheduledSingleCallback> callback(
       new QorScheduledSingleCallback([&] { ++runs; }));
   {
      Pelion::Ref<RefusingScheduler> refusing(new RefusingScheduler(clock));
      Csi::ScopedWorkItemTarget target(*refusing);
      EXPECT_THROW(callback->Request(0), Pelion::Exception);
   }
   EXPECT_FALSE(callback->IsPending());
   Csi::ScopedWorkItemTarget target(*scheduler);
   EXPECT_TRUE(callback->Request(0));
   EXPECT_TRUE(callback->IsPending());
   scheduler->Advance(0);
   EXPECT_EQ(runs, 1);
   EXPECT_FALSE(callback->IsPending());
}

} // namespace
