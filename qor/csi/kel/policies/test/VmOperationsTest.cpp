// Resets, I/O checks and terminates carried out by the pending-work pass against recorded
// host-agent operations and statistics, on the manual clock.
#include "gen/nalva/fault/ManagedObjectNotFound.h"
#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/PerformanceManager/MetricId.h"
#include "gen/tovan/fault/CannotAccessVmComponent.h"
#include "gen/tovan/fault/InvalidOperationOnSecondaryVm.h"
#include "gen/tovan/fault/TaskInProgress.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "pelion/main/StringWriter.h"
#include "pelion/system/Clock.h"
#include "qor/csi/kel/policies/test/HealthStateFakes.h"
#include "qor/csi/kel/policies/test/VmOperationFakes.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"
#include "qor/csi/kel/service/test/ManualWorkItems.h"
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
constexpr int64_t kSecond = 1000000;

class IoIntervalConfig : public PolicyTest::FakeVmMonitoringConfig {
public:
   int32_t GetIoStatsInterval() override { return ioInterval; }
   int32_t ioInterval = 120;
};

template <typename Fault> std::shared_ptr<Pelion::Exception> FaultError() {
   Ref<Fault> fault(new Fault());
   return std::shared_ptr<Pelion::Exception>(fault->CreateException());
}

class VmOperationsTest : public ::testing::Test {
public:
   void SetUp() override {
      Ostra::InitTypes();
      manager->SetVmMonitoringConfigProvider(monitoring.Get());
      manager->SetVmcpConfigProvider(vmcp.Get());
   }

   PolicyTest::RecordingOperations& Operations() { return *inventory->operations; }
   PolicyTest::RecordingStats& Stats() { return *inventory->stats; }

   // The VM's state line of the manager's dump.
   std::string StateOf() {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      manager->Dump(*writer, 0);
      const std::string dump = writer->GetString();
      const size_t at = dump.find("State = ");
      return at == std::string::npos ? "(none)" : dump.substr(at + 8, dump.find('\n', at) - at - 8);
   }
   bool StateEndsWith(const std::string& tail) {
      const std::string state = StateOf();
      return state.size() >= tail.size() &&
             state.compare(state.size() - tail.size(), tail.size(), tail) == 0;
   }
   // A red heartbeat of `type` held past its 30 s, then the pass that acts on it.
   void RedFor31Seconds(HeartbeatType type) {
      manager->RequestHeartbeatMonitoring(kVm, type, kRed, false);
      time.Advance(31 * kSecond);
      manager->PerformPendingOperations();
   }
   void AnswerScreenshot(const std::string& path) {
      Operations().Last().done(Ostra::Primitive<std::string>::Create(path));
   }
   void AnswerDone() { Operations().Last().done(Ref<Ostra::Any>()); }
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

TEST_F(VmOperationsTest, AnAppHeartbeatResetTakesAScreenshotResetsAndPostsThePath) {
   KelTest::DefaultLogCapture log;
   RedFor31Seconds(kAppHeartbeat);
   EXPECT_TRUE(log.Contains("[VmOperationsManager::PerformResets] Resetting a list of 1 VMs."));
   EXPECT_TRUE(Stats().queries.empty()) << "an application's reset checks no I/O";
   ASSERT_EQ(Operations().Names(), std::vector<std::string>{std::string("screenshot ") + kVm});

   AnswerScreenshot("/orfs/volumes/ds1/vm1/vm1-1.png");
   EXPECT_TRUE(log.Contains("The screenshot path returned is /orfs/volumes/ds1/vm1/vm1-1.png"));
   ASSERT_EQ(Operations().Names().back(), std::string("reset ") + kVm);
   EXPECT_TRUE(vmEvents.events.empty());

   const int pendingBefore = time.Pending();
   AnswerDone();
   EXPECT_TRUE(log.Contains(std::string("VM ") + kVm + " has been reset"));
   EXPECT_EQ(vmEvents.events, std::vector<std::string>{std::string("withScreenshot ") + kVm +
                                                       " appHeartbeatFailure "
                                                       "/orfs/volumes/ds1/vm1/vm1-1.png"});
   EXPECT_TRUE(StateEndsWith("progress=4, result=1)")) << StateOf();
   EXPECT_EQ(time.Pending(), pendingBefore + 1) << "a rescan follows the result";
}

TEST_F(VmOperationsTest, AScreenshotThatFailsStillLeadsToTheResetWithoutAPath) {
   struct Case {
      const char* name;
      std::function<void(VmOperationsTest&)> screenshot;
      const char* logged;
   };
   const std::vector<Case> cases = {
       {"null result", [](VmOperationsTest& t) { t.AnswerDone(); },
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
      const std::string vm = std::string("/orfs/volumes/ds1/") + c.name + ".tpx";
      Operations().calls.clear();
      vmEvents.events.clear();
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

TEST_F(VmOperationsTest, ResetErrorsCompleteByTheirFault) {
   struct Case {
      const char* name;
      std::function<std::shared_ptr<Pelion::Exception>()> error;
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
      manager->SetVmMonitoringConfigProvider(monitoring.Get());
      const std::shared_ptr<Pelion::Exception> error = c.error();
      KelTest::DefaultLogCapture log;
      RedFor31Seconds(kAppHeartbeat);
      if (c.refusedAtIssue) {
         Operations().refuse["reset"] = [error] { error->Throw(); };
      }
      AnswerScreenshot("/shot.png");
      Operations().refuse.clear();
      if (!c.refusedAtIssue) {
         Operations().Last().error(error.get());
      }
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
      EXPECT_TRUE(StateEndsWith(c.progress)) << StateOf();
      std::vector<std::string> expected;
      for (const std::string& kind : c.vmEvents) {
         expected.push_back(kind + " " + kVm);
      }
      EXPECT_EQ(vmEvents.events, expected);
      EXPECT_EQ(haEvents.events,
                c.haEvent
                    ? std::vector<std::string>{std::string(kVm) +
                                               " com.zembla.brl.HA."
                                               "CannotResetVmWithInaccessibleDatastore warning"}
                    : std::vector<std::string>{});
   }
}
} // namespace
