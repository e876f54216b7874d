// The heartbeat table's states on the manual clock: red heartbeats timed into resets, the
// resets' outcomes reported to the monitor, the reset limit and window, and immediate resets.
#include "pelion/core/Clock.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/policies/test/HealthStateFakes.h"
#include "qor/csi/kel/policies/vmOperations/ImmediateResetState.h"
#include "qor/csi/kel/policies/vmOperations/MonitorHeartbeatState.h"
#include "qor/csi/kel/policies/vmOperations/ResetState.h"
#include "qor/csi/kel/policies/vmOperations/VmOpTable.h"
#include "qor/csi/kel/policies/vmOperations/VmPendingWorkVisitor.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Csi::Policies::VmOperations;
using Pelion::Ref;

constexpr char kVm[] = "/orfs/volumes/ds1/vm1/vm1.tpx";
// The manual clock counts in microseconds.
constexpr int64_t kSecond = 1000000;

class HeartbeatStatesTest : public ::testing::Test {
protected:
   // The table gets a plain pointer. The config is declared before the table, so it is destroyed
   // after it.
   void SetUp() override { table->SetVmMonitoringConfigProvider(config.Get()); }

   // Null when the table has no entry for the VM. The pointer belongs to the table and is good
   // only while that state is kept.
   State* Current() { return table->Find(kVm); }
   std::string Describe() { return Current() == nullptr ? "(none)" : Current()->Describe(); }
   // Has to return a reference, so a wrong state cannot just be reported: the failure is recorded
   // with the state's description and the throw then ends the test.
   template <typename T> T& As() {
      auto* state = dynamic_cast<T*>(Current());
      if (state == nullptr) {
         ADD_FAILURE() << "unexpected state " << Describe();
         throw std::runtime_error("wrong state");
      }
      return *state;
   }
   // One pass as the manager runs it.
   void Pass(VmPendingWorkVisitor& work) {
      // Evaluating first lets an expired heartbeat turn into a reset whose work is collected in
      // the same pass. Reaping comes last and removes the entries that have nothing left to do.
      table->EvaluateAll();
      table->AcceptAll(work);
      table->Reap();
   }
   // Drops the collected work, but the states still count it as requested, so a later pass does
   // not collect it again.
   void Pass() {
      VmPendingWorkVisitor work;
      Pass(work);
   }
   void Heartbeat(HeartbeatType type, HeartbeatValue value, bool crashed = false) {
      table->MonitorHeartbeat(kVm, type, value, crashed);
   }
   // Matches how Describe prints a running timer: the clock value at its start. The leading comma
   // ties it to the field printed just before it.
   std::string Timer(int64_t at) { return ", time=" + std::to_string(at); }
   int64_t Now() { return int64_t(clock.Now()); }

   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   Ref<PolicyTest::FakeVmMonitoringConfig> config{new PolicyTest::FakeVmMonitoringConfig()};
   Ref<VmOpTable> table{new VmOpTable()};
};

TEST_F(HeartbeatStatesTest, ARedHeartbeatThatTurnsHealthyEndsTheWatch) {
   const int64_t start = Now();
   Heartbeat(kAppHeartbeat, kRed);
   // A red application heartbeat prints as type 0 and value 2, with the time at which it turned
   // red.
   EXPECT_NE(Describe().find("hbType=0, hbValue=2" + Timer(start)), std::string::npos)
       << Describe();
   clock.Advance(10 * kSecond);
   Heartbeat(kAppHeartbeat, kHealthy);
   // A healthy heartbeat removes the timer itself, not just its effect, which leaves the monitor
   // idle for the pass below to reap.
   EXPECT_EQ(Describe().find("time="), std::string::npos) << Describe();
   Pass();
   EXPECT_EQ(table->Size(), 0u);
}

TEST_F(HeartbeatStatesTest, AnAppHeartbeatRedPastItsIntervalIsResetAndHoldsTheVmUntilGreen) {
   Heartbeat(kAppHeartbeat, kRed);
   // Exactly 30 s is not yet past the interval, so the monitor stays. The one second added below
   // makes the difference.
   clock.Advance(30 * kSecond);
   Pass();
   ASSERT_NE(dynamic_cast<MonitorHeartbeatState*>(Current()), nullptr) << Describe();

   clock.Advance(kSecond);
   VmPendingWorkVisitor first;
   Pass(first);
   ResetState& reset = As<ResetState>();
   EXPECT_EQ(reset.GetKind(), ResetState::kAppHeartbeatFailure);
   EXPECT_EQ(first.GetResets().at(kVm), ResetState::kAppHeartbeatFailure);
   // An application heartbeat goes straight to the reset, without the I/O check that a guest
   // heartbeat gets first.
   EXPECT_TRUE(first.GetIoStatsChecks().empty());
   VmPendingWorkVisitor again;
   // The reset is still under way, so a second pass must not hand it out again.
   Pass(again);
   EXPECT_TRUE(again.GetResets().empty());

   // Moves the clock so that a timer restarted at completion, at 36 s, can be told from the
   // original one started at 0 s.
   clock.Advance(5 * kSecond);
   reset.SetComplete(true, nullptr);
   EXPECT_EQ(reset.GetProgress(), ResetState::kResetSucceeded);
   EXPECT_EQ(reset.GetMonitor().GetResetCount(), 1u);
   EXPECT_NE(reset.GetMonitor().Describe().find(Timer(Now()) + ", _guestKernelCrashed=false"),
             std::string::npos)
       << reset.GetMonitor().Describe();

   // A red heartbeat after the reset does not end the wait or start another reset; the state holds
   // the VM until the healthy one below.
   Heartbeat(kAppHeartbeat, kRed);
   Pass();
   EXPECT_EQ(reset.GetProgress(), ResetState::kResetSucceeded);
   Heartbeat(kAppHeartbeat, kHealthy);
   EXPECT_EQ(reset.GetProgress(), ResetState::kDone);
   // Done: the monitor keeps the VM while its reset is counted.
   Pass();
   EXPECT_NE(dynamic_cast<MonitorHeartbeatState*>(Current()), nullptr) << Describe();
}

TEST_F(HeartbeatStatesTest, ACrashedGuestGetsTheCrashResetAfterItsIoCheck) {
   Heartbeat(kGuestHeartbeat, kRed, true);
   const int64_t start = Now();
   clock.Advance(31 * kSecond);
   KelTest::DefaultLogCapture log;
   VmPendingWorkVisitor work;
   Pass(work);
   ResetState& reset = As<ResetState>();
   EXPECT_EQ(reset.GetKind(), ResetState::kGuestKernelCrash);
   const std::string text = log.Text();
   // Both messages are expected, the expired timer first. The positions are compared below because
   // finding them alone would not show their order.
   const size_t expired = text.find("because failure timer expired. Reset no: 1");
   const size_t crash =
       text.find("because of GOS crash.Reset no: 1 out of Max allowed reset count: 3");
   ASSERT_NE(expired, std::string::npos) << text;
   ASSERT_NE(crash, std::string::npos) << text;
   EXPECT_LT(expired, crash);
   // The crash decides the kind of reset, but the I/O check still comes first, since the guest
   // heartbeat's timer had run out.
   EXPECT_EQ(work.GetIoStatsChecks().at(kVm), ResetState::kGuestKernelCrash);
   EXPECT_EQ(reset.GetProgress(), ResetState::kIoStatsCheckRequested);

   // Stands for the check finding no I/O activity, after which the next pass hands out the reset
   // itself.
   reset.SetResetNeeded();
   VmPendingWorkVisitor next;
   Pass(next);
   EXPECT_EQ(next.GetResets().at(kVm), ResetState::kGuestKernelCrash);
   reset.SetComplete(true, nullptr);
   // Its timer keeps the start it had.
   EXPECT_NE(reset.GetMonitor().Describe().find(Timer(start)), std::string::npos)
       << reset.GetMonitor().Describe();
}

TEST_F(HeartbeatStatesTest, IoActivityCallsTheGuestResetOffAndRestartsTheTimer) {
   Heartbeat(kGuestHeartbeat, kRed);
   clock.Advance(31 * kSecond);
   VmPendingWorkVisitor check;
   Pass(check);
   ResetState& reset = As<ResetState>();
   EXPECT_EQ(reset.GetKind(), ResetState::kGuestHeartbeatFailure);
   EXPECT_EQ(check.GetIoStatsChecks().at(kVm), ResetState::kGuestHeartbeatFailure);
   EXPECT_TRUE(check.GetResets().empty());
   // While the answer to the check is outstanding, another pass must not ask for it again.
   VmPendingWorkVisitor waiting;
   Pass(waiting);
   EXPECT_TRUE(waiting.GetIoStatsChecks().empty());
   // Searching backwards from position 0 can match only at the very start, so this tests for a
   // prefix.
   EXPECT_EQ(Describe().rfind(std::string("VmOperationState(Reset, ") + kVm +
                                  ", reap=false, healthState=VmOperationState(MonitorHeartbeat, ",
                              0),
             0u)
       << Describe();
   EXPECT_NE(Describe().find("_guestKernelCrashed=false), progress=1, result=0)"),
             std::string::npos)
       << Describe();

   KelTest::DefaultLogCapture log;
   // Completing without success while the check is pending calls the reset off. No reset is
   // counted, which is why the message says number 0.
   reset.SetComplete(false, nullptr);
   EXPECT_EQ(reset.GetProgress(), ResetState::kDone);
   EXPECT_TRUE(
       log.Contains(std::string("[ResetState::SetComplete] Reset no 0 failed for VM ") + kVm));
   // The timer now starts at 31 s instead of 0, so the guest gets a full interval again before the
   // next check.
   EXPECT_NE(reset.GetMonitor().Describe().find(Timer(Now())), std::string::npos);
   Pass();
   EXPECT_NE(dynamic_cast<MonitorHeartbeatState*>(Current()), nullptr) << Describe();
}

TEST_F(HeartbeatStatesTest, ACrashReportNeitherStartsNorStopsATimer) {
   Heartbeat(kAppHeartbeat, kRed);
   const int64_t start = Now();
   // Adds a second heartbeat entry that has no timer and sets the crash flag, while the
   // application's timer keeps its start.
   Heartbeat(kGuestCrash, kNotMonitored, true);
   const std::string expected =
       std::string("VmOperationState(MonitorHeartbeat, ") + kVm + ", reap=false, _configProvider=";
   EXPECT_EQ(Describe().rfind(expected, 0), 0u) << Describe();
   EXPECT_NE(Describe().find("hbType=0, hbValue=2" + Timer(start) +
                             ", hbType=2, hbValue=0, _guestKernelCrashed=true)"),
             std::string::npos)
       << Describe();

   // A crash with no expired timer resets at once.
   Pass();
   // The clock has not moved in this test, so the crash flag alone brought this about.
   EXPECT_EQ(As<ResetState>().GetKind(), ResetState::kGuestKernelCrash);
}

TEST_F(HeartbeatStatesTest, ResetsStopAtTheLimitUntilTheWindowLetsOneExpire) {
   // The timer runs out, the reset succeeds, the heartbeat goes green and red again.
   const auto resetOnce = [&] {
      // A round takes 31 s, just past the 30 s interval. The success is counted, the healthy
      // heartbeat finishes the reset, and the red one starts a new timer in the monitor, which the
      // last pass puts back in charge.
      clock.Advance(31 * kSecond);
      Pass();
      As<ResetState>().SetComplete(true, nullptr);
      Heartbeat(kAppHeartbeat, kHealthy);
      Heartbeat(kAppHeartbeat, kRed);
      Pass();
   };
   // The first reset is counted in the first round, 31 s from here; the window below is measured
   // from that moment.
   const int64_t firstReset = Now() + 31 * kSecond;
   Heartbeat(kAppHeartbeat, kRed);
   for (int i = 0; i < 3; ++i) {
      resetOnce();
   }
   auto& monitor = As<MonitorHeartbeatState>();
   EXPECT_EQ(monitor.GetResetCount(), 3u);

   // Far past the interval, yet with 3 resets counted the monitor stays and does not even ask for
   // a recheck.
   clock.Advance(300 * kSecond);
   KelTest::DefaultLogCapture log;
   VmPendingWorkVisitor spent;
   Pass(spent);
   EXPECT_EQ(Current(), &monitor);
   EXPECT_FALSE(spent.NeedsRecheck());
   EXPECT_TRUE(log.Contains("[VmPendingWorkVisitor::Visit(MonitorHeartbeatState)] No need to "
                            "recheck"));

   // With a window, the oldest reset leaves it 3601 s after it was counted.
   config->settings.maxFailureWindow = 3600;
   // The resets were counted at 31, 62 and 93 s and the clock stands at 393 s, so this advances
   // 3239 s to 3632 s. The first reset is then 3601 s old and leaves the window; the second, at
   // 3570 s, stays, and the count drops to 2.
   clock.Advance(firstReset + 3601 * kSecond - Now());
   log.Clear();
   VmPendingWorkVisitor window;
   Pass(window);
   EXPECT_TRUE(log.Contains(std::string("For VM ") + kVm +
                            ", expiring failure that falls outside failure window 3600. Current "
                            "reset count becomes: 2 and Max allowed reset count: 3"))
       << log.Text();
   EXPECT_EQ(monitor.GetResetCount(), 2u);
   // The heartbeat has been red all along, so the pass that frees a place under the limit also
   // starts the reset. The monitor reference stays usable because the reset state holds on to its
   // monitor.
   EXPECT_NE(dynamic_cast<ResetState*>(Current()), nullptr) << Describe();
}

TEST_F(HeartbeatStatesTest, ARunningMonitorAsksForARecheckAnIdleTableNothing) {
   Heartbeat(kGuestHeartbeat, kHealthy);
   VmPendingWorkVisitor idle;
   Pass(idle);
   // A healthy heartbeat leaves nothing to time, so the state is gone after one pass.
   EXPECT_FALSE(idle.NeedsRecheck());
   EXPECT_TRUE(idle.GetResets().empty() && idle.GetIoStatsChecks().empty() &&
               idle.GetImmediateResets().empty() && idle.GetPlacements().empty());
   EXPECT_EQ(table->Size(), 0u);

   Heartbeat(kGuestHeartbeat, kRed);
   KelTest::DefaultLogCapture log;
   VmPendingWorkVisitor work;
   Pass(work);
   // A timer that is running but not yet over needs another pass later to find it expired.
   EXPECT_TRUE(work.NeedsRecheck());
   EXPECT_TRUE(log.Contains("red heartbeat detected. Need to recheck"));
}

TEST_F(HeartbeatStatesTest, AnImmediateResetReplacesAnyStateAndIsRetriedUntilItSucceeds) {
   EXPECT_EQ(table->ImmediateReset(kVm), VmOpTable::kEntered);
   Heartbeat(kAppHeartbeat, kRed);
   EXPECT_NE(dynamic_cast<ImmediateResetState*>(Current()), nullptr) << "heartbeats stay out";
   // A pending immediate reset is not finished, so reaping leaves it in the table.
   table->Reap();
   table->MonitorHeartbeat("/orfs/volumes/ds1/vm2/vm2.tpx", kAppHeartbeat, kRed, false);

   // The second VM already has a monitor, which is replaced, hence a transition here where the
   // first VM's reset entered an empty place.
   EXPECT_EQ(table->ImmediateReset("/orfs/volumes/ds1/vm2/vm2.tpx"), VmOpTable::kTransitioned);
   VmPendingWorkVisitor first;
   Pass(first);
   std::vector<std::string> collected = first.GetImmediateResets();
   // Sorted so that the test does not depend on the order in which the table visits its VMs.
   std::sort(collected.begin(), collected.end());
   EXPECT_EQ(collected, (std::vector<std::string>{kVm, "/orfs/volumes/ds1/vm2/vm2.tpx"}));
   EXPECT_TRUE(first.NeedsRecheck());
   VmPendingWorkVisitor waiting;
   Pass(waiting);
   EXPECT_TRUE(waiting.GetImmediateResets().empty());

   auto& reset = As<ImmediateResetState>();
   // A failed attempt makes the reset due again, and the next pass collects it once more. After a
   // success the entry is reaped instead.
   reset.SetComplete(false);
   VmPendingWorkVisitor retry;
   Pass(retry);
   EXPECT_EQ(retry.GetImmediateResets(), std::vector<std::string>{kVm});
   reset.SetComplete(true);
   EXPECT_EQ(reset.Describe(), std::string("VmOperationState(Immediate Reset, ") + kVm +
                                   ", reap=false, progress=2, result=1)");
   Pass();
   EXPECT_EQ(Current(), nullptr);
}

TEST_F(HeartbeatStatesTest, CancellingAnImmediateReset) {
   // In flight: the entry becomes an idle state for the reap.
   table->ImmediateReset(kVm);
   // Collects the reset, so the cancellation below meets one that has already been handed out.
   Pass();
   EXPECT_EQ(table->CancelImmediateReset(kVm), VmOpTable::kTransitioned);
   EXPECT_EQ(dynamic_cast<ImmediateResetState*>(Current()), nullptr);
   EXPECT_TRUE(Current()->IsReap());

   // No state: an idle one, reaped.
   const std::string fresh = "/orfs/volumes/ds1/vm2/vm2.tpx";
   EXPECT_EQ(table->CancelImmediateReset(fresh), VmOpTable::kEntered);
   // The cancellation itself leaves an entry behind; it stays to be found until the next reap.
   EXPECT_TRUE(table->Find(fresh)->IsReap());

   // Any other state is left alone.
   table->Reap();
   // The reap has just removed the cancelled entry, so this heartbeat gets a new monitor instead
   // of being kept out.
   Heartbeat(kAppHeartbeat, kRed);
   State* monitor = Current();
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(table->CancelImmediateReset(kVm), VmOpTable::kError);
   // The very same object must still be there, with its timer, not an equal one put in its place.
   EXPECT_EQ(Current(), monitor);
   EXPECT_TRUE(log.Contains("No immediate reset state to cancel"));
}

} // namespace
