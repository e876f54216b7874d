// Resets, I/O checks and terminates carried out by the pending-work pass against recorded
// host-agent operations and statistics, on the manual clock.
#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/PerformanceManager/MetricId.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/fault/CannotAccessVmComponent.h"
#include "gen/tovan/fault/InvalidOperationOnSecondaryVm.h"
#include "gen/tovan/fault/TaskInProgress.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "pelion/core/Clock.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/policies/test/HealthStateFakes.h"
#include "qor/csi/kel/policies/test/VmOperationFakes.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Csi::Policies::VmOperations;
using Pelion::Ref;

constexpr char kVm[] = "/orfs/volumes/ds1/vm1/vm1.tpx";
// The manual clock and the query times count in microseconds.
constexpr int64_t kSecond = 1000000;

// The interval is in seconds and is the length of the statistics query's window: 120 gives
// 120000000 microseconds. Zero turns the query off.
class IoIntervalConfig : public PolicyTest::FakeVmMonitoringConfig {
public:
   int32_t GetIoStatsInterval() override { return ioInterval; }
   int32_t ioInterval = 120;
};

// The shared pointer owns the created exception, so a case can either throw it through Throw() or
// lend it to an error callback with get().
template <typename Fault> std::shared_ptr<Pelion::Exception> FaultError() {
   Ref<Fault> fault(new Fault());
   return std::shared_ptr<Pelion::Exception>(fault->CreateException());
}

// Drives the manager by hand: a request, a move of the clock, a pass, then answers through the
// recorded callbacks. The clock, fakes and recorders are declared before the queue and the
// manager, so they are installed when the manager is built and are removed only after the fixture
// has dropped its reference to it.
class VmOperationsTest : public ::testing::Test {
public:
   // Type registration comes before the test body creates any data object. The two providers reach
   // only the manager built with the fixture; a test that replaces the manager has to set the ones
   // it needs again.
   void SetUp() override {
      Ostra::InitTypes();
      manager->SetVmMonitoringConfigProvider(monitoring.Get());
      manager->SetVmcpConfigProvider(vmcp.Get());
   }

   PolicyTest::RecordingOperations& Operations() { return *inventory->operations; }
   PolicyTest::RecordingStats& Stats() { return *inventory->stats; }

   // The VM's state line of the manager's dump.
   std::string StateOf() {
      // Takes the first state in the dump, so it suits a manager that holds one VM. The 8 is the
      // length of "State = ": with the match at 2 and the newline at 13, the text is the 3
      // characters from 10. Without a newline the length wraps to a huge value and substr stops at
      // the end of the dump.
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      manager->Dump(*writer, 0);
      const std::string dump = writer->GetString();
      const size_t at = dump.find("State = ");
      return at == std::string::npos ? "(none)" : dump.substr(at + 8, dump.find('\n', at) - at - 8);
   }
   bool StateEndsWith(const std::string& tail) {
      const std::string state = StateOf();
      // The size check comes first because the subtraction is unsigned: a short text such as
      // "(none)" would wrap around and make compare throw.
      return state.size() >= tail.size() &&
             state.compare(state.size() - tail.size(), tail.size(), tail) == 0;
   }
   // A red heartbeat of `type` held past its 30 s, then the pass that acts on it.
   void RedFor31Seconds(HeartbeatType type) {
      // The order matters: the request starts the red period, the clock lets it age, and only then
      // does the pass find it old enough. It works on the manager member, so a test that swaps the
      // manager does so before calling this.
      manager->RequestHeartbeatMonitoring(kVm, type, kRed, false);
      time.Advance(31 * kSecond);
      manager->PerformPendingOperations();
   }
   // As the host agent's operation queue answers: the finished task's info, its result the
   // screenshot's path.
   void AnswerScreenshot(const std::string& path) {
      // Answers the newest call, which must be the screenshot. The manager issues the reset from
      // inside this callback, so after it returns Last() is the reset, unless that was refused.
      Ref<Tovan::TaskInfo> info(new Tovan::TaskInfo());
      info->SetResult(Ostra::Primitive<std::string>::Create(path).Get());
      Operations().Last().done(info);
   }
   // A null result. For a reset or a terminate this is success; for a screenshot it means that no
   // path is known.
   void AnswerDone() { Operations().Last().done(Ref<Ostra::Any>()); }
   // Builds a query result with one integer series per pair of counter and samples. The instance
   // of each metric id is left unset, so the manager has only the counter to go by.
   Ref<Tovan::PerformanceManager::EntityMetric>
   Series(const std::vector<std::pair<int32_t, std::vector<long long>>>& counters) {
      Ref<Tovan::PerformanceManager::EntityMetric> metric(
          new Tovan::PerformanceManager::EntityMetric());
      Ref<Ostra::DataArray<Tovan::PerformanceManager::MetricSeries>> all(
          new Ostra::DataArray<Tovan::PerformanceManager::MetricSeries>());
      for (const auto& [counter, values] : counters) {
         Ref<Tovan::PerformanceManager::MetricId> id(new Tovan::PerformanceManager::MetricId());
         id->SetCounterId(counter);
         Ref<Tovan::PerformanceManager::IntSeries> series(
             new Tovan::PerformanceManager::IntSeries());
         series->SetId(id.Get());
         Ref<Ostra::Array<long long>> samples(new Ostra::Array<long long>());
         samples->GetElements() = values;
         series->SetValue(samples.Get());
         all->Append(series.Get());
      }
      metric->SetValue(all.Get());
      return metric;
   }

   CsiTest::ManualWorkItems time;
   PolicyTest::ScopedFakeInventory inventory;
   PolicyTest::ScopedFakeCluster cluster;
   PolicyTest::RecordingHaEvents haEvents;
   PolicyTest::RecordingVmEvents vmEvents;
   Ref<IoIntervalConfig> monitoring{new IoIntervalConfig()};
   Ref<PolicyTest::FakeVmcpConfig> vmcp{new PolicyTest::FakeVmcpConfig()};
   Ref<Csi::WorkQueue> queue{new Csi::WorkQueue("VmOperationsTest", 1)};
   Ref<VmOperationsManager> manager{new VmOperationsManager(queue.Get())};
};

// Follows one reset from start to end: the pass issues the screenshot, its answer issues the
// reset, and the answer to the reset posts the event and settles the state.
TEST_F(VmOperationsTest, AnAppHeartbeatResetTakesAScreenshotResetsAndPostsThePath) {
   KelTest::DefaultLogCapture log;
   RedFor31Seconds(kAppHeartbeat);
   EXPECT_TRUE(log.Contains("[VmOperationsManager::PerformResets] Resetting a list of 1 VMs."));
   EXPECT_TRUE(Stats().queries.empty()) << "an application's reset checks no I/O";
   ASSERT_EQ(Operations().Names(), std::vector<std::string>{std::string("screenshot ") + kVm});

   AnswerScreenshot("/orfs/volumes/ds1/vm1/vm1-1.png");
   EXPECT_TRUE(log.Contains("The screenshot path returned is /orfs/volumes/ds1/vm1/vm1-1.png"));
   ASSERT_EQ(Operations().Names().back(), std::string("reset ") + kVm);
   // The event waits for the reset's outcome; having the screenshot is not enough to post it.
   EXPECT_TRUE(vmEvents.events.empty());

   // Counted just before the answer, because the pass may have left work of its own waiting. The
   // check below is on the one item that the answer adds.
   const int pendingBefore = time.Pending();
   AnswerDone();
   EXPECT_TRUE(log.Contains(std::string("VM ") + kVm + " has been reset"));
   EXPECT_EQ(vmEvents.events, std::vector<std::string>{std::string("withScreenshot ") + kVm +
                                                       " appHeartbeatFailure "
                                                       "/orfs/volumes/ds1/vm1/vm1-1.png"});
   EXPECT_TRUE(StateEndsWith("progress=4, result=1)")) << StateOf();
   EXPECT_EQ(time.Pending(), pendingBefore + 1) << "a rescan follows the result";
}

// Separates a screenshot that was issued and went wrong, after which the reset still follows, from
// one that could not be issued, which ends the attempt.
TEST_F(VmOperationsTest, AScreenshotThatFailsStillLeadsToTheResetWithoutAPath) {
   struct Case {
      const char* name;
      std::function<void(VmOperationsTest&)> screenshot;
      const char* logged;
   };
   const std::vector<Case> cases = {
       {"null result", [](VmOperationsTest& t) { t.AnswerDone(); },
        "Got a null screenshot result for"},
       {"task without a result",
        [](VmOperationsTest& t) {
           // A finished task with no result set is a different input from a null result, yet must
           // end the same way.
           t.Operations().Last().done(Ref<Tovan::TaskInfo>(new Tovan::TaskInfo()));
        },
        "Got a null screenshot result for"},
       {"error",
        [](VmOperationsTest& t) {
           Pelion::Exception busy("screen busy");
           t.Operations().Last().error(&busy);
        },
        "Error while getting screenshot for VM"},
       {"refused", nullptr, "Failed to issue CreateScreenshotAsync operation for"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The case name goes into the VM id, so "error" gives "/orfs/volumes/ds1/error.tpx" and each
      // case's events can be told apart.
      const std::string vm = std::string("/orfs/volumes/ds1/") + c.name + ".tpx";
      Operations().calls.clear();
      vmEvents.events.clear();
      // A case without a function is the refused one. The refusal has to be in place before the
      // pass, which is where the screenshot is issued.
      if (!c.screenshot) {
         Operations().refuse["screenshot"] = [] { throw Pelion::Exception("queue full"); };
      }
      // A manager per case, so that no earlier VM's retry joins in.
      Ref<VmOperationsManager> own(new VmOperationsManager(queue.Get()));
      own->SetVmMonitoringConfigProvider(monitoring.Get());
      KelTest::DefaultLogCapture log;
      own->RequestHeartbeatMonitoring(vm, kAppHeartbeat, kRed, false);
      time.Advance(31 * kSecond);
      own->PerformPendingOperations();
      // Lifted at once, so that the next case can issue its screenshot.
      Operations().refuse.clear();
      if (c.screenshot) {
         c.screenshot(*this);
      }
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
      if (!c.screenshot) {
         // A refused screenshot takes the reset's error path; no reset is issued.
         EXPECT_TRUE(Operations().calls.empty());
         EXPECT_EQ(vmEvents.events, std::vector<std::string>{"resetFailed " + vm});
         continue;
      }
      ASSERT_EQ(Operations().Names().back(), "reset " + vm);
      AnswerDone();
      EXPECT_EQ(vmEvents.events,
                std::vector<std::string>{"beingReset " + vm + " appHeartbeatFailure"});
   }
}

// Checks which faults end the reset and which leave it to be retried. A missing VM, a secondary VM
// and an inaccessible component end with progress=4, result=1 and no resetFailed event; a busy VM
// and a full queue end with progress=5, result=0 and that event.
TEST_F(VmOperationsTest, ResetErrorsCompleteByTheirFault) {
   struct Case {
      const char* name;
      std::function<std::shared_ptr<Pelion::Exception>()> error;
      // Chooses how the error arrives: thrown while the reset is being issued, or handed to the
      // callback of a reset that was issued.
      bool refusedAtIssue;
      const char* logged;
      const char* progress;
      std::vector<std::string> vmEvents;
      bool haEvent;
   };
   const std::vector<Case> cases = {
       {"gone",
        FaultError<Ostra::Fault::ManagedObjectNotFound>,
        false,
        ". Stopped retrying!",
        "progress=4, result=1)",
        {},
        false},
       {"secondary",
        FaultError<Tovan::Fault::InvalidOperationOnSecondaryVm>,
        false,
        ". Stopped retrying!",
        "progress=4, result=1)",
        {},
        false},
       {"component",
        FaultError<Tovan::Fault::CannotAccessVmComponent>,
        true,
        "VM has component failure. Reset operation cannot be performed on VM",
        "progress=4, result=1)",
        {},
        true},
       {"busy",
        FaultError<Tovan::Fault::TaskInProgress>,
        false,
        "Error while resetting VM",
        "progress=5, result=0)",
        {"resetFailed"},
        false},
       // A full operation queue is no API fault: a failure like any other, not a crash.
       {"queueFull",
        [] {
           // A plain exception that carries no fault, so the manager cannot count on finding one
           // in whatever it catches.
           return std::make_shared<Pelion::Exception>(
               "Container full: TOVAN operation queue is full");
        },
        true,
        "Failed to issue ResetAsync operation for",
        "progress=5, result=0)",
        {"resetFailed"},
        false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Operations().calls.clear();
      vmEvents.events.clear();
      haEvents.events.clear();
      // A manager per case, so that no earlier VM's retry joins in.
      manager = new VmOperationsManager(queue.Get());
      // Only heartbeat monitoring is used here, so the new manager gets no VMCP provider.
      manager->SetVmMonitoringConfigProvider(monitoring.Get());
      const std::shared_ptr<Pelion::Exception> error = c.error();
      KelTest::DefaultLogCapture log;
      RedFor31Seconds(kAppHeartbeat);
      if (c.refusedAtIssue) {
         // Set before the screenshot is answered, because the reset is issued inside that answer.
         // The lambda's copy of the pointer keeps the exception alive for as long as the refusal
         // is stored.
         Operations().refuse["reset"] = [error] { error->Throw(); };
      }
      AnswerScreenshot("/shot.png");
      Operations().refuse.clear();
      // With no refusal the reset was recorded, so Last() is the reset and takes the error. After
      // a refusal the newest call is still the screenshot, which has already been answered.
      if (!c.refusedAtIssue) {
         Operations().Last().error(error.get());
      }
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
      EXPECT_TRUE(StateEndsWith(c.progress)) << StateOf();
      std::vector<std::string> expected;
      // The cases name only the kind of event; "resetFailed" becomes "resetFailed
      // /orfs/volumes/ds1/vm1/vm1.tpx". An empty list demands that nothing was posted.
      for (const std::string& kind : c.vmEvents) {
         expected.push_back(kind + " " + kVm);
      }
      EXPECT_EQ(vmEvents.events, expected);
      // Only the component fault raises this event; the other cases require the list to stay
      // empty.
      EXPECT_EQ(haEvents.events,
                c.haEvent
                    ? std::vector<std::string>{std::string(kVm) +
                                               " com.zembla.brl.HA."
                                               "CannotResetVmWithInaccessibleDatastore warning"}
                    : std::vector<std::string>{});
   }
}

// A guest heartbeat's reset must wait for the I/O check. The pass therefore sends one query and no
// host-agent operation, and the host agent's version decides which counters are asked for.
TEST_F(VmOperationsTest, AGuestResetFirstQueriesTheIoCountersOfItsVersion) {
   struct Case {
      bool version6;
      std::vector<std::string> metrics;
   };
   // With version6 the first two counters are asked for every instance, "*"; without it a single
   // counter with an empty instance takes their place. 0x30000 is in both lists.
   const std::vector<Case> cases = {
       {true, {"0x90002/*", "0x90003/*", "0x30000/"}},
       {false, {"0x20000/", "0x30000/"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.version6);
      Stats().queries.clear();
      // Set before the pass, which asks for the version while it builds the query.
      Operations().version6 = c.version6;
      manager = new VmOperationsManager(queue.Get());
      manager->SetVmMonitoringConfigProvider(monitoring.Get());
      KelTest::DefaultLogCapture log;
      RedFor31Seconds(kGuestHeartbeat);
      EXPECT_TRUE(log.Contains("[VmOperationsManager::PerformCheckIoStats] Checking io stats on  a "
                               "list of 1 VMs."));
      EXPECT_TRUE(Operations().calls.empty()) << "no reset before the check";
      ASSERT_EQ(Stats().queries.size(), 1u);
      const PolicyTest::RecordingStats::Query& query = Stats().queries[0];
      EXPECT_EQ(query.vmId, kVm);
      EXPECT_EQ(query.endUs - query.startUs, 120 * kSecond);
      EXPECT_LE(query.endUs, Pelion::System::GetWallClockUs());
      // Fatal on purpose: the value is read on the next line and must be set by then.
      ASSERT_TRUE(query.maxSample.IsSet());
      EXPECT_EQ(query.maxSample.GetValue(), 10);
      EXPECT_EQ(query.metrics, c.metrics);
   }
}

// One sample above zero is enough to cancel the reset, but only on a counter that the check knows.
TEST_F(VmOperationsTest, OnlyIoAboveZeroOnAnIoCounterCallsTheResetOff) {
   struct Case {
      const char* name;
      std::vector<std::pair<int32_t, std::vector<long long>>> series;
      bool reset;
   };
   // In "network" the samples 0 and 1 cancel the reset through the 1. In "other counter" the 5
   // belongs to 0x40001, which is ignored, so the reset goes ahead. "disk total" cancels although
   // version6 is on, so 0x20000 counts whichever counters were asked for.
   const std::vector<Case> cases = {
       {"all zero", {{0x90002, {0, 0, 0}}, {0x30000, {0, 0}}}, true},
       {"network", {{0x90002, {0, 0}}, {0x30000, {0, 1}}}, false},
       {"disk total", {{0x20000, {7}}}, false},
       {"other counter", {{0x40001, {5}}, {0x30000, {0}}}, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Stats().queries.clear();
      Operations().calls.clear();
      manager = new VmOperationsManager(queue.Get());
      manager->SetVmMonitoringConfigProvider(monitoring.Get());
      KelTest::DefaultLogCapture log;
      RedFor31Seconds(kGuestHeartbeat);
      ASSERT_EQ(Stats().queries.size(), 1u);
      // The series is a temporary that lives until the end of this statement, so the manager has
      // to read it during the callback.
      Stats().queries[0].callback(kVm, Series(c.series).Get(), nullptr);
      EXPECT_TRUE(
          log.Contains(std::string("[VmOperationsManager::ReportVmMetricsResult] reset vm ") + kVm +
                       ": " + (c.reset ? "true" : "false")))
          << log.Text();
      // The callback only settles the verdict; it takes another pass to act on it. Without this
      // pass the cancelled cases would prove nothing, as no operation could have been issued yet.
      manager->PerformPendingOperations();
      if (c.reset) {
         EXPECT_EQ(Operations().Names(),
                   std::vector<std::string>{std::string("screenshot ") + kVm});
      } else {
         EXPECT_TRUE(Operations().calls.empty());
      }
   }
}

// Failing to read the statistics counts as having seen no I/O, so a VM that hangs is still reset
// when its statistics cannot be had.
TEST_F(VmOperationsTest, AnUnreadableIoResultLetsTheResetGoAhead) {
   struct Case {
      const char* name;
      std::function<void(const Csi::Inventory::StatsProvider::QueryCallback&)> answer;
      const char* logged;
   };
   const std::vector<Case> cases = {
       {"exception",
        [](const auto& callback) {
           // Lives only for the callback, which receives a plain pointer to it.
           Pelion::Exception failure("not connected");
           callback(kVm, nullptr, &failure);
        },
        "Received unexpected exception"},
       {"no result", [](const auto& callback) { callback(kVm, nullptr, nullptr); },
        "Could not retrieve VM IO stats for vm /orfs/volumes/ds1/vm1/vm1.tpx "},
       {"no series",
        [](const auto& callback) {
           // A result object whose series was never set, as opposed to the null result of the case
           // before.
           Ref<Tovan::PerformanceManager::EntityMetric> empty(
               new Tovan::PerformanceManager::EntityMetric());
           callback(kVm, empty.Get(), nullptr);
        },
        "metric series is null"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Stats().queries.clear();
      Operations().calls.clear();
      manager = new VmOperationsManager(queue.Get());
      manager->SetVmMonitoringConfigProvider(monitoring.Get());
      KelTest::DefaultLogCapture log;
      RedFor31Seconds(kGuestHeartbeat);
      ASSERT_EQ(Stats().queries.size(), 1u);
      c.answer(Stats().queries[0].callback);
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
      manager->PerformPendingOperations();
      EXPECT_EQ(Operations().Names(), std::vector<std::string>{std::string("screenshot ") + kVm});
   }
}

TEST_F(VmOperationsTest, WithoutAnIoIntervalTheResetGoesAheadWithoutAQuery) {
   // The manager reads this same config object, so the change takes effect without setting the
   // provider again, provided that it precedes the pass.
   monitoring->ioInterval = 0;
   KelTest::DefaultLogCapture log;
   RedFor31Seconds(kGuestHeartbeat);
   EXPECT_TRUE(log.Contains(
       "[VmOperationsManager::StartCheckVmMetrics] Interval <= 0, so won't check for IO stats"));
   EXPECT_TRUE(Stats().queries.empty());
   // The report is a work item; the rescan it asks for runs the reset 3 s later.
   time.Advance(0);
   EXPECT_TRUE(Operations().calls.empty());
   // No pass is called by hand here: the scheduled rescan must issue the screenshot by itself.
   time.Advance(3 * kSecond);
   ASSERT_EQ(Operations().Names(), std::vector<std::string>{std::string("screenshot ") + kVm});
   AnswerScreenshot("/shot.png");
   AnswerDone();
   // The reason depends on the heartbeat type: a guest heartbeat gives tpxtoolsHeartbeatFailure,
   // an application's gives appHeartbeatFailure.
   EXPECT_EQ(vmEvents.events, std::vector<std::string>{std::string("withScreenshot ") + kVm +
                                                       " tpxtoolsHeartbeatFailure /shot.png"});
}

// An immediate reset needs no red period, so the first pass issues it without any move of the
// clock.
TEST_F(VmOperationsTest, AnImmediateResetSkipsTheScreenshotAndRescansAMinuteLater) {
   EXPECT_TRUE(manager->RequestImmediateReset(kVm));
   manager->PerformPendingOperations();
   ASSERT_EQ(Operations().Names(), std::vector<std::string>{std::string("reset ") + kVm});
   // The pass itself asked for its recheck; let it run.
   time.Advance(3 * kSecond);
   // Nothing may be left waiting here, or the count of 1 after the answer would not show that the
   // answer scheduled the rescan.
   ASSERT_EQ(time.Pending(), 0);

   AnswerDone();
   EXPECT_EQ(vmEvents.events, std::vector<std::string>{std::string("beingReset ") + kVm +
                                                       " appImmediateResetRequest"});
   EXPECT_EQ(time.Pending(), 1);
   // Advance returns how many items it ran. One microsecond short of 60 s runs none and the next
   // microsecond runs one, which pins the delay exactly.
   EXPECT_EQ(time.Advance(60 * kSecond - 1), 0);
   EXPECT_EQ(time.Advance(1), 1);
   EXPECT_EQ(StateOf(), "(none)") << "a reset that worked ends the immediate reset";
}

// Follows the state through a terminate that fails, is retried and succeeds: progress=3, result=0
// while it is out, progress=4, result=0 after the error, and progress=4, result=1 after the
// success.
TEST_F(VmOperationsTest, ATerminateReportsItsOutcomeToTheTerminateState) {
   manager->RequestVmcpMonitoring(kVm, kStorage, kPermanentDeviceLoss);
   KelTest::DefaultLogCapture log;
   manager->PerformPendingOperations();
   EXPECT_TRUE(
       log.Contains("[VmOperationsManager::PerformTerminations] Terminating a list of 1 VMs."));
   ASSERT_EQ(Operations().Names(), std::vector<std::string>{std::string("terminate ") + kVm});
   EXPECT_TRUE(StateEndsWith("progress=3, result=0)")) << StateOf();

   Pelion::Exception lost("connection lost");
   Operations().Last().error(&lost);
   EXPECT_TRUE(
       log.Contains(std::string("Error while terminating VM ") + kVm + ": connection lost"));
   EXPECT_TRUE(StateEndsWith("progress=4, result=0)")) << StateOf();

   // The retry comes after its back-off, and its success is the state's too.
   Operations().calls.clear();
   // Waits for the retry without fixing its delay: at most 40 steps of 5 s, 200 s in all, ending
   // at the first new call. The list was emptied just before, so any entry is the retry; if none
   // comes, the assertion after the loop fails.
   for (int i = 0; i < 40 && Operations().calls.empty(); ++i) {
      time.Advance(5 * kSecond);
      manager->PerformPendingOperations();
   }
   ASSERT_EQ(Operations().Names(), std::vector<std::string>{std::string("terminate ") + kVm});
   Operations().refuse.clear();
   AnswerDone();
   EXPECT_TRUE(StateEndsWith("progress=4, result=1)")) << StateOf();

   // A terminate that cannot be issued takes the error path.
   Operations().calls.clear();
   Operations().refuse["terminate"] = [] { throw Pelion::Exception("queue full"); };
   // A new manager starts without the finished state of the first, so its first pass issues a
   // terminate at once and meets the refusal.
   manager = new VmOperationsManager(queue.Get());
   manager->SetVmcpConfigProvider(vmcp.Get());
   manager->RequestVmcpMonitoring(kVm, kStorage, kPermanentDeviceLoss);
   manager->PerformPendingOperations();
   // The log has been capturing since before the first terminate, so a count of one also shows
   // that the earlier failure, which arrived by callback, did not log this message.
   const std::vector<std::string> refused =
       log.Find(std::string("[VmOperationsManager::VmTerminateOperation::TerminateVm]Failed to "
                            "issue TerminateAsync operation for ") +
                kVm + ": ");
   ASSERT_EQ(refused.size(), 1u) << log.Text();
   EXPECT_NE(refused[0].find("queue full"), std::string::npos) << refused[0];
   EXPECT_TRUE(StateEndsWith("progress=4, result=0)")) << StateOf();
}

// A late answer must not settle a state that belongs to a newer request.
TEST_F(VmOperationsTest, AResultForAStateThatMovedOnIsDropped) {
   RedFor31Seconds(kAppHeartbeat);
   AnswerScreenshot("/shot.png");
   // Copied by value, so the callback stays usable whatever is recorded later.
   PolicyTest::RecordingOperations::Call reset = Operations().Last();
   // The application asks for its own reset meanwhile: it replaces the heartbeat's.
   ASSERT_TRUE(manager->RequestImmediateReset(kVm));
   // Taken after the replacement, so the comparison shows what the late answer does and not what
   // the new request changed.
   const std::string before = StateOf();
   reset.done(Ref<Ostra::Any>());
   EXPECT_EQ(StateOf(), before);
   // The immediate reset is still at progress=0, so it has yet to be carried out; had the old
   // answer been accepted, it would count as done without a reset of its own.
   EXPECT_TRUE(StateEndsWith("progress=0, result=0)")) << StateOf();
}

} // namespace
