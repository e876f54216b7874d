// The storage-failure table's states on the manual clock: APD and PDL timed into terminates
// with their reservations and back-off, resets after an APD clears, the limits and the events.
#include "gen/tovan/fault/TaskInProgress.h"
#include "ostra/Registration.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "pelion/core/Clock.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/policies/test/HealthStateFakes.h"
#include "qor/csi/kel/policies/vmOperations/MonitorComponentState.h"
#include "qor/csi/kel/policies/vmOperations/ResetState.h"
#include "qor/csi/kel/policies/vmOperations/TerminateState.h"
#include "qor/csi/kel/policies/vmOperations/VmOpTable.h"
#include "qor/csi/kel/policies/vmOperations/VmPendingWorkVisitor.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Csi::Policies::VmOperations;
using Pelion::Ref;

constexpr char kVm[] = "/orfs/volumes/ds1/vm1/vm1.tpx";
// The clock counts microseconds, so an advance of 10 * kSecond is ten seconds.
constexpr int64_t kSecond = 1000000;
// The recorded form of an event: the VM's path, the event's name, its severity and then any
// arguments.
const std::string kTerminating = std::string(kVm) + " com.zembla.brl.HA.VmcpTerminatingVm warning";
const std::string kNoResources =
    std::string(kVm) + " com.zembla.brl.HA.VmcpNotTerminateVmWithInaccessibleDatastore warning "
                       "reason=notEnoughResources";

// CreateException returns a raw pointer, which the unique_ptr takes over, so the caller owns the
// error and has to keep it until SetComplete returns.
template <typename Fault> std::unique_ptr<Pelion::Exception> FaultError() {
   Ref<Fault> fault(new Fault());
   return std::unique_ptr<Pelion::Exception>(fault->CreateException());
}

// Time moves only when a test advances the clock, and states change only through direct calls or a
// Pass, so each transition can be checked on its own.
class ComponentStatesTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      table->SetVmcpConfigProvider(config.Get());
   }

   // Null means that the table holds no state for the VM, which is how the tests see that a watch
   // has ended.
   State* Current() { return table->Find(kVm); }
   std::string Describe() { return Current() == nullptr ? "(none)" : Current()->Describe(); }
   // ADD_FAILURE does not stop the test and a reference must be returned, so a wrong state has to
   // end it by an exception.
   template <typename T> T& As() {
      auto* state = dynamic_cast<T*>(Current());
      if (state == nullptr) {
         ADD_FAILURE() << "unexpected state " << Describe();
         throw std::runtime_error("wrong state");
      }
      return *state;
   }
   template <typename T> bool Is() { return dynamic_cast<T*>(Current()) != nullptr; }
   // One round of the policy. Evaluating first lets a state entered in this round hand over its
   // work in the same round, and reaping last removes the finished ones. A watch that ends by
   // itself may therefore need one more Pass before Current is null.
   void Pass(VmPendingWorkVisitor& work) {
      table->EvaluateAll();
      table->AcceptAll(work);
      table->Reap();
   }
   void Pass() {
      VmPendingWorkVisitor work;
      Pass(work);
   }
   void Storage(ComponentState state) { table->MonitorComponent(kVm, kStorage, state); }
   // The monitor still waits `seconds` on, and a second later hands the VM to a terminate,
   // which that pass collects into `work`.
   TerminateState& TerminateAfter(int64_t seconds, VmPendingWorkVisitor& work) {
      // Two steps pin the limit from both sides: with a wait of 10 the monitor still holds at 10
      // seconds, and the terminate has to be there at 11.
      clock.Advance(seconds * kSecond);
      Pass();
      EXPECT_TRUE(Is<MonitorComponentState>()) << "waits " << seconds << " s: " << Describe();
      clock.Advance(kSecond);
      Pass(work);
      return As<TerminateState>();
   }
   TerminateState& TerminateAfter(int64_t seconds) {
      VmPendingWorkVisitor work;
      return TerminateAfter(seconds, work);
   }
   // Passes the state its own pointer, since an answer meant for another terminate is ignored. The
   // grant alone does not reach kTerminateRequested; that is checked after the next pass.
   void Grant(TerminateState& terminate) {
      EXPECT_EQ(terminate.GetProgress(), TerminateState::kReservationRequested);
      terminate.SetReservationGranted(&terminate);
      Pass();
      EXPECT_EQ(terminate.GetProgress(), TerminateState::kTerminateRequested);
   }

   // Declared first because useClock refers to it, and both precede the table, so its states are
   // destroyed while the manual clock is still installed.
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   PolicyTest::RecordingHaEvents events;
   Ref<PolicyTest::FakeVmcpConfig> config{new PolicyTest::FakeVmcpConfig()};
   Ref<VmOpTable> table{new VmOpTable()};
};

// The attempts follow 10, 30 and 60 seconds of waiting: the APD delay, then the retry interval
// after one counted terminate, then its double after two. The third reaches the limit of 3.
TEST_F(ComponentStatesTest, ApdTerminatesAfterItsDelayThenRetriesAfter30And60SecondsAndGivesUp) {
   // Taken before the timeout is reported, because the description checked below includes the time
   // at which the state began.
   const int64_t start = int64_t(clock.Now());
   Storage(kApdTimeout);
   VmPendingWorkVisitor watching;
   TerminateState* terminate = &TerminateAfter(10, watching);
   ASSERT_EQ(watching.GetReservationRequests().count(kVm), 1u);
   EXPECT_EQ(watching.GetReservationRequests().at(kVm).Get(), terminate);
   EXPECT_TRUE(watching.GetTerminations().empty());
   char provider[32];
   // Formats the provider's address the way the description prints it, since it differs from run
   // to run.
   snprintf(provider, sizeof provider, "%p", static_cast<void*>(config.Get()));
   EXPECT_EQ(Describe(), std::string("VmOperationState(Terminate, ") + kVm +
                             ", reap=false, compState=VmOperationState(MonitorComponent, " + kVm +
                             ", reap=false, _configProvider=" + provider +
                             ", compType=1, compState=4, time=" + std::to_string(start) +
                             "), progress=1, result=0)");
   Grant(*terminate);
   terminate->SetComplete(true, terminate, nullptr);
   EXPECT_EQ(events.events, std::vector<std::string>{kTerminating});
   // The count is kept in the monitor, which outlives the single terminates; that is how the next
   // wait and the limit can depend on it.
   EXPECT_EQ(terminate->GetMonitor().GetTerminateCount(), 1u);

   terminate = &TerminateAfter(30);
   Grant(*terminate);
   // A terminate refused because a task is in progress still counts: the next wait is 60 seconds,
   // the back-off for two, not 30 again.
   const auto busy = FaultError<Tovan::Fault::TaskInProgress>();
   terminate->SetComplete(false, terminate, busy.get());

   terminate = &TerminateAfter(60);
   Grant(*terminate);
   terminate->SetComplete(true, terminate, nullptr);
   EXPECT_EQ(events.events.size(), 1u) << "only the first terminate is announced";

   KelTest::DefaultLogCapture log;
   Pass();
   EXPECT_TRUE(log.Contains("Terminating VM has reached maximum count (3). Stop component "
                            "monitoring for " +
                            std::string(kVm)));
   ASSERT_EQ(events.events.size(), 2u);
   EXPECT_EQ(events.events[1],
             std::string(kVm) + " com.zembla.brl.HA.VmcpTerminateVmAborted error retryTimes=3");
   // Giving up marks the monitor in one pass, and the next takes it out of the table. The last
   // check makes sure that this does not announce the abort a second time.
   EXPECT_TRUE(Is<MonitorComponentState>());
   Pass();
   EXPECT_EQ(Current(), nullptr);
   EXPECT_EQ(events.events.size(), 2u);
}

// The wait is the interval doubled for each terminate after the first: 30 with a count of 3 gives
// 30 * 2 * 2 = 120. A result too large for 64 bits stops at the maximum.
TEST_F(ComponentStatesTest, TheBackOffIsComputedWideAndSaturates) {
   constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
   struct Case {
      int32_t interval;
      uint32_t count;
      int64_t want;
   };
   // A count of 33 already needs more than 32 bits. The largest interval with 40 would be about 2
   // to the power 70, so it saturates, while an interval of 0 stays 0 at any count.
   const Case cases[] = {
       {30, 1, 30},
       {30, 2, 60},
       {30, 3, 120},
       {30, 33, 30LL << 32},
       {1 << 30, 4, 1LL << 33},
       {std::numeric_limits<int32_t>::max(), 40, kMax},
       {30, 100, kMax},
       {0, 100, 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.interval) + " x " + std::to_string(c.count));
      EXPECT_EQ(MonitorComponentState::TerminateBackOffSeconds(c.interval, c.count), c.want);
   }

   // Many terminates allowed: a long back-off holds, it does not wrap into a retry every pass.
   config->maxTerminates = 1000;
   Storage(kPermanentDeviceLoss);
   auto& monitor = As<MonitorComponentState>();
   // At a count of 40 the wait is 30 * 2^39, about 1.6e13 seconds. In microseconds that is past
   // the 64-bit range, so the conversion to clock units has to hold as well.
   for (int i = 0; i < 40; ++i) {
      monitor.RecordTerminate();
   }
   clock.Advance(1000000 * kSecond);
   Pass();
   // The same monitor has to be in place still: a wrapped wait would look expired after the
   // million seconds and start a terminate.
   EXPECT_EQ(Current(), &monitor) << Describe();
}

// The second argument of SetReservationRequestFailed decides: false reports a lack of resources
// and leaves the count alone, true adds one to it.
TEST_F(ComponentStatesTest, ARefusalForLackOfResourcesIsReportedOnceAndDoesNotCount) {
   Storage(kApdTimeout);
   TerminateState* terminate = &TerminateAfter(10);
   terminate->SetReservationRequestFailed(terminate, false);
   EXPECT_EQ(terminate->GetProgress(), TerminateState::kCompleted);
   EXPECT_EQ(events.events, std::vector<std::string>{kNoResources});

   // The next try waits the reservation retry interval, not the terminate delay.
   terminate = &TerminateAfter(180);
   terminate->SetReservationRequestFailed(terminate, false);
   // Still the one event from the first refusal, although this is the second.
   EXPECT_EQ(events.events, std::vector<std::string>{kNoResources});
   EXPECT_EQ(terminate->GetMonitor().GetTerminateCount(), 0u);

   // A refused request counts as an attempt.
   terminate = &TerminateAfter(180);
   terminate->SetReservationRequestFailed(terminate, true);
   // One attempt is counted now, yet the next wait is again the 180 seconds of the reservation
   // retry and not the 30 of the terminate back-off.
   EXPECT_EQ(terminate->GetMonitor().GetTerminateCount(), 1u);

   // A result for another terminate state changes nothing.
   terminate = &TerminateAfter(180);
   // Same VM and same monitor, so only the identity of the object tells the two apart.
   Ref<TerminateState> stranger(new TerminateState(kVm, true, &terminate->GetMonitor()));
   terminate->SetReservationGranted(stranger.Get());
   terminate->SetComplete(true, stranger.Get(), nullptr);
   EXPECT_EQ(terminate->GetProgress(), TerminateState::kReservationRequested);
   EXPECT_EQ(terminate->GetMonitor().GetTerminateCount(), 1u);
}

// The clock is not advanced at all: the first pass after the loss already asks for the terminate
// and skips the reservation that an APD goes through.
TEST_F(ComponentStatesTest, ALostDeviceIsTerminatedAtOnceAndAGoneVmEndsTheWatch) {
   Storage(kPermanentDeviceLoss);
   VmPendingWorkVisitor work;
   Pass(work);
   ASSERT_EQ(work.GetTerminations().size(), 1u);
   auto& terminate = As<TerminateState>();
   EXPECT_TRUE(work.GetReservationRequests().empty());
   EXPECT_EQ(terminate.GetProgress(), TerminateState::kTerminateRequested);

   // An APD timeout after the loss is ignored.
   KelTest::DefaultLogCapture log;
   // A permanent loss outranks a timeout. If the timeout replaced it, the VM would fall back to
   // the slower APD handling.
   Storage(kApdTimeout);
   EXPECT_TRUE(log.Contains(std::string("Ignore APD_TIMEOUT since the VM ") + kVm +
                            " is already evaluated with PDL"));
   EXPECT_EQ(terminate.GetMonitor().GetComponentState(kStorage), kPermanentDeviceLoss);

   // With the VM gone there is nothing left to retry, so the component state is cleared at once
   // and a single pass empties the table.
   const auto gone = FaultError<Ostra::Fault::ManagedObjectNotFound>();
   terminate.SetComplete(false, &terminate, gone.get());
   EXPECT_EQ(terminate.GetMonitor().GetComponentState(kStorage), kComponentNone);
   EXPECT_TRUE(log.Contains("Stop component monitoring"));
   Pass();
   EXPECT_EQ(Current(), nullptr);
}

TEST_F(ComponentStatesTest, StorageBackWhileTheReservationIsAwaitedAbandonsTheTerminate) {
   Storage(kApdTimeout);
   auto& terminate = TerminateAfter(10);
   // Keeps the terminate alive once the table has dropped it; without this reference the late
   // grant below would go to a destroyed object.
   Ref<TerminateState> held(&terminate);
   Storage(kStorageAccessible);
   // The monitor is back as soon as the storage state is reported, without a pass in between.
   EXPECT_TRUE(Is<MonitorComponentState>()) << Describe();
   EXPECT_EQ(As<MonitorComponentState>().GetComponentState(kStorage), kAccessibleAfterApdTimeout);
   // A late grant reaches only the abandoned state: the pass resets instead.
   held->SetReservationGranted(held.Get());
   VmPendingWorkVisitor work;
   Pass(work);
   EXPECT_TRUE(work.GetTerminations().empty());
   EXPECT_EQ(work.GetResets().at(kVm), ResetState::kApdCleared);
}

// The limit for resets is 3, as for terminates: one failure here and two in the loop reach it, and
// the pass after that gives up.
TEST_F(ComponentStatesTest, StorageBackAfterAnApdTimeoutIsResetAndFailedResetsAreRetried) {
   Storage(kApdTimeout);
   Storage(kStorageAccessible);
   // Recorded as a state of its own, not as plain accessible, so the next pass still knows that a
   // reset is due.
   EXPECT_EQ(As<MonitorComponentState>().GetComponentState(kStorage), kAccessibleAfterApdTimeout);
   VmPendingWorkVisitor work;
   Pass(work);
   auto& reset = As<ResetState>();
   EXPECT_EQ(reset.GetKind(), ResetState::kApdCleared);
   EXPECT_EQ(work.GetResets().at(kVm), ResetState::kApdCleared);
   EXPECT_TRUE(work.GetIoStatsChecks().empty());

   // The reset state hands out its monitor as a base type, hence the cast. The reference stays
   // usable through the retries because the same monitor is carried from one reset to the next.
   auto& monitor = static_cast<MonitorComponentState&>(reset.GetMonitor());
   // Starting the reset uses up the "after a timeout" mark, so from here on a retry is due only
   // because of the counted failure.
   EXPECT_EQ(monitor.GetComponentState(kStorage), kStorageAccessible);
   EXPECT_FALSE(monitor.NeedsRecheck(false));
   reset.SetComplete(false, nullptr);
   EXPECT_EQ(monitor.GetResetCount(), 1u);

   // Retried through the monitor until the count reaches the limit.
   for (uint32_t count = 1; count < 3; ++count) {
      // Each retry takes two passes: this one returns to the monitor, and the one below starts the
      // next reset.
      Pass();
      EXPECT_TRUE(monitor.NeedsRecheck(false));
      EXPECT_FALSE(monitor.NeedsRecheck(true));
      Pass();
      As<ResetState>().SetComplete(false, nullptr);
      EXPECT_EQ(monitor.GetResetCount(), count + 1);
   }
   Pass();
   EXPECT_EQ(events.events,
             std::vector<std::string>{std::string(kVm) +
                                      " com.zembla.brl.HA.VmRuvoResetAbortedEvent error "
                                      "retryTimes=3"});
   // Giving up clears the count along with the one event, so nothing is left to retry and the next
   // pass empties the table.
   EXPECT_EQ(monitor.GetResetCount(), 0u);
   Pass();
   EXPECT_EQ(Current(), nullptr);
}

// Retries hang on the count, so a failed reset must not leave it at zero. Busy raises 0 to 1 but
// leaves 2 alone, any other failure turns 2 into 3, and success clears it.
TEST_F(ComponentStatesTest, AFailedApdClearedResetAlwaysLeavesOneCounted) {
   struct Case {
      const char* name;
      bool success;
      std::unique_ptr<Pelion::Exception> error;
      uint32_t before;
      uint32_t after;
   };
   Case cases[] = {
       {"success", true, nullptr, 2, 0},
       {"busy, none counted", false, FaultError<Tovan::Fault::TaskInProgress>(), 0, 1},
       {"busy, two counted", false, FaultError<Tovan::Fault::TaskInProgress>(), 2, 2},
       {"no fault", false, nullptr, 2, 3},
       // The operation queue's refusal carries no API fault: any other failure.
       {"queue full", false, std::make_unique<Pelion::Exception>("operation queue is full"), 2, 3},
   };
   for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Built without the table, so the count before the result can be set freely through
      // RecordReset.
      Ref<MonitorComponentState> monitor(new MonitorComponentState(kVm));
      for (uint32_t i = 0; i < c.before; ++i) {
         monitor->RecordReset();
      }
      Ref<ResetState> reset(new ResetState(kVm, ResetState::kApdCleared, monitor.Get()));
      reset->SetComplete(c.success, c.error.get());
      EXPECT_EQ(reset->GetProgress(), ResetState::kDone);
      EXPECT_EQ(monitor->GetResetCount(), c.after);
   }
}

// With both the response and the reaction off, an APD is only reported, once, and the monitor
// stays for as long as the storage is away.
TEST_F(ComponentStatesTest, NoResponseConfiguredMeansNoTerminateAndOneEvent) {
   config->settings->SetVmStorageProtectionForAPD("disabled");
   config->settings->SetVmReactionOnAPDCleared("none");
   Storage(kApdTimeout);
   // Each round moves 11 seconds, past the 10-second delay, so all three find the delay over, yet
   // only one event may be recorded.
   for (int i = 0; i < 3; ++i) {
      clock.Advance(11 * kSecond);
      VmPendingWorkVisitor work;
      Pass(work);
      EXPECT_TRUE(work.NeedsRecheck()) << "its failure timer runs";
   }
   EXPECT_TRUE(Is<MonitorComponentState>());
   EXPECT_EQ(events.events,
             std::vector<std::string>{
                 std::string(kVm) + " com.zembla.brl.HA.VmcpNotTerminateVmWithInaccessibleDatastore"
                                    " warning reason=terminateNotEnabled"});

   // Storage back with no reset reaction: the watch ends.
   Storage(kStorageAccessible);
   // Storage is back and no reset is wanted, so this pass ends the watch and the one after it
   // removes the monitor.
   Pass();
   EXPECT_TRUE(Is<MonitorComponentState>());
   Pass();
   EXPECT_EQ(Current(), nullptr);
}

// The monitor reads the response at each call, so a changed setting counts at once, without a new
// state. The fake's own default has to be something other than aggressive for the first check to
// hold.
TEST_F(ComponentStatesTest, OnlyAnAggressiveResponseTakesAnUnknownReservation) {
   Storage(kApdTimeout);
   auto& monitor = As<MonitorComponentState>();
   EXPECT_FALSE(monitor.IsApdResponseAggressive(kVm));
   config->settings->SetVmStorageProtectionForAPD("restartAggressive");
   EXPECT_TRUE(monitor.IsApdResponseAggressive(kVm));
}

} // namespace
