// The placement manager over the real engine and repository: records to the execution manager,
// engine answers, failures and their retries, failover events and the periodic chain.
#include "qor/csi/kel/placement/PlacementManagerImpl.h"
#include "qor/csi/kel/placement/PlacementManagerListeners.h"

#include "gen/csi/SimpleHostRecommendation.h"
#include "ostra/Array.h"
#include "ostra/Registration.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"
#include "qor/csi/kel/placement/test/TablePlacementInventory.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

using namespace Csi::Placement;
using Pelion::Ref;
using PlacementTest::Placements;

// The manual scheduler counts time in microseconds, so one minute is 60 * kSecond.
constexpr int64_t kSecond = 1000000;

// Takes the place of the execution manager and accepts each recommendation. It keeps the latest
// host for each VM, while calls counts recommendations, so a VM sent twice shows as one entry in
// placed and two calls.
class RecordingExecutionManager : public Pelion::ObjectImpl,
                                  public Csi::Execution::ExecutionManager {
public:
   bool ExecutePlacementRecommendation(Ref<Csi::PlacementRecommendation> recommendation) override {
      // One lock covers the map and the counter, so they change together for each recommendation.
      std::lock_guard<std::mutex> hold(mutex);
      for (const auto& [vm, host] :
           Placements(dynamic_cast<Csi::SimpleHostRecommendation*>(recommendation.Get()))) {
         placed[vm] = host;
      }
      ++calls;
      return true;
   }
   std::mutex mutex;
   std::map<std::string, std::string> placed;
   int calls = 0;
};

// The usual starting point: host-1 is down (state 2) and the three powered-off VMs are registered
// on it, which leaves host-2 and host-3 as places to restart them.
const char* const kCluster = "host host-1 state=2\nhost host-2\nhost host-3\n"
                             "vm vm-a host=host-1 power=off\nvm vm-b host=host-1 power=off\n"
                             "vm vm-c host=host-1 power=off\n";

// A complete placement manager with a table for the inventory, a recorder for execution and lists
// for the events. It is a plain struct so that tests can also build one for each row of a table
// and start from clean counts.
struct ManagerFixture {
   ManagerFixture()
       : config("<kel><drmDumpDirectory>" + scratch / "dump" + "</drmDumpDirectory></kel>") {
      Ostra::InitTypes();
      PlacementManagerEnvironment environment;
      // Each event is stored as text with its id or class first, so that Count can select by
      // prefix. The severity is dropped.
      environment.postHaEvent = [this](const std::string& vm, const std::string& id,
                                       const std::string&) { events.push_back(id + " " + vm); };
      environment.postClusterEvent =
          [this](const std::string& id, const std::string&,
                 const std::vector<std::pair<std::string, int32_t>>& args) {
             // Arguments follow in the order given, as name=value, for example
             // "...ClusterFailoverActionInitiatedEvent pendingVms=3".
             std::string text = id;
             for (const auto& [name, value] : args) {
                text += " " + name + "=" + std::to_string(value);
             }
             events.push_back(text);
          };
      environment.postVmEvent = [this](const std::string& kind, const std::string& vm,
                                       const std::string& reason, const std::string&) {
         events.push_back(kind + " " + vm + " " + reason);
      };
      environment.notifyFailoverState = [this](int32_t code) { failoverStates.push_back(code); };
      environment.clusterHostId = [] { return std::string("host-2"); };
      // The callbacks in the environment capture this fixture, so they have to be filled in before
      // the manager receives them, and the fixture must not be moved or copied afterwards.
      manager = new PlacementManagerImpl(inventory, execution, environment);
      manager->Init();
   }
   // Runs while the members still exist: the manager first leaves its role, which drops the
   // records, and then releases its engines. The lists that the callbacks write to are still there
   // during both steps.
   ~ManagerFixture() {
      manager->HandleClusterState(PlacementManagerImpl::kStartup);
      manager->ReleaseEngines();
   }

   int Count(const std::string& prefix) const {
      int n = 0;
      for (const std::string& e : events) {
         // Searching backwards from position 0 can match at the very start alone, so this is a
         // prefix test. A bare event id thus counts events whatever arguments follow it.
         n += e.rfind(prefix, 0) == 0 ? 1 : 0;
      }
      return n;
   }
   int32_t Status(const std::string& vm) {
      // Both values start at -1, so a VM for which the repository fills in nothing reads as -1.
      int32_t status = -1, type = -1;
      manager->GetState()->repository->GetStatusAndType(vm, status, type);
      return status;
   }
   // Drives an update for request `id` as an engine would.
   void Answer(int32_t id, const char* status,
               const std::vector<std::tuple<std::string, const char*, const char*>>& notPlaced) {
      Ref<Csi::PlacementUpdate> update(new Csi::PlacementUpdate());
      update->SetRequestId(id);
      update->SetRequestStatus(status);
      NotPlacedList list;
      for (const auto& [vm, vmStatus, fault] : notPlaced) {
         // The entry is created with one fixed status, then the next line overwrites it with the
         // status the test wants. This relies on the new entry being appended at the end of the
         // list.
         AddNotPlacedVmInfo(vm, kVmCannotPlace, "VmFailover", NewPlacementFault(fault).Get(), list);
         list.back()->SetVmStatus(vmStatus);
      }
      for (const auto& info : list) {
         update->GetNotPlacedVms()->Append(info.Get());
      }
      // The leading 0 is the id of the built-in local engine, the same one under which Request
      // files its request.
      manager->PlacementUpdateCb(0, update.Get());
   }
   // Puts the VMs in request 0 without letting the engine run.
   void Request(const std::vector<std::string>& vms) {
      auto& state = *manager->GetState();
      for (const std::string& vm : vms) {
         // The steps follow the manager's own path: records first, then a request built from them,
         // then the request filed under engine 0. No engine is told of it, so the VMs stay being
         // placed until Answer or the time-out ends the request.
         state.repository->AddVm(kVmFailover, vm);
      }
      Ref<Csi::PlacementRequest> request;
      // An ASSERT in a helper returns from the helper alone. On failure the test body goes on,
      // with requestId unchanged.
      ASSERT_TRUE(state.repository->CreatePlacementRequest(*state.settings, request));
      state.repository->AddRequest(*request, 0);
      requestId = request->GetRequestId();
   }

   // Members are built in this order and destroyed in reverse. The scratch directory precedes the
   // configuration that names it, and the inventory, the execution manager and the event lists
   // precede the manager, so its reference is dropped before the things its callbacks use.
   KelTest::ScratchDirectory scratch;
   QorTest::StringConfig config;
   KelTest::DefaultLogCapture log;
   CsiTest::ManualWorkItems work;
   PlacementTest::TablePlacementInventory inventory{kCluster};
   Ref<RecordingExecutionManager> execution{new RecordingExecutionManager()};
   std::vector<std::string> events;
   std::vector<int32_t> failoverStates;
   Ref<PlacementManagerImpl> manager;
   int32_t requestId = -1;
};

// Deriving from the fixture as well gives each test a new manager and lets its body use the
// members directly.
class PlacementManagerTest : public ::testing::Test, protected ManagerFixture {};

TEST_F(PlacementManagerTest, AFailedHostsVmsReachTheExecutionManager) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   // The values are the host id, its new state, whether capacity grew, whether network information
   // came with it, and whether Kessa accessibility changed.
   manager->ProcessHostStateChange({{"host-1", 2, false, false, false}});
   manager->AddVmToPlace({{"vm-a", kVmFailover}, {"vm-b", kVmFailover}, {"vm-c", kVmFailover}});
   // Adding VMs only queues the placement. Advancing by 0 runs the work that is already due
   // without moving the clock.
   work.Advance(0);
   ASSERT_EQ(execution->placed.size(), 3u) << log.Text();
   for (const auto& [vm, host] : execution->placed) {
      EXPECT_NE(host, "host-1") << vm;
      // Handing a recommendation on does not finish the placement: the VM stays being placed, with
      // an execution in progress, until an outcome is reported.
      EXPECT_EQ(Status(vm), kBeingPlaced);
      EXPECT_TRUE(manager->GetState()->repository->IsExecutionInProgress(vm));
   }
   // Three VMs added together open one failover episode, so there is one event with the total and
   // one state code.
   EXPECT_EQ(Count("com.zembla.brl.HA.ClusterFailoverActionInitiatedEvent pendingVms=3"), 1);
   EXPECT_EQ(failoverStates, std::vector<int32_t>{1});
   EXPECT_TRUE(log.Contains("3 Vms added, 3 VmRecord created"));
}

TEST_F(PlacementManagerTest, ASlaveKeepsNoRecords) {
   manager->AddVmToPlace({{"vm-a", kVmFailover}});
   EXPECT_TRUE(log.Contains("[PlacementManagerImpl::AddVmToPlace] Not a KEL master"));
   EXPECT_EQ(manager->GetState()->repository->GetVmCount(), 0u);
}

TEST_F(PlacementManagerTest, RemoteEnginesAreRegisteredButNeverUsed) {
   // Numbering starts at 1 because the local engine already took id 0 when the manager was
   // initialised.
   EXPECT_EQ(manager->RegisterRemotePlacementEngine(new Csi::PlacementEngineSpec()), 1);
   EXPECT_EQ(manager->RegisterRemotePlacementEngine(new Csi::PlacementEngineSpec()), 2);
   EXPECT_TRUE(log.Contains("Registered PE default = true, preferred = true, id = 0"));
   EXPECT_TRUE(log.Contains("Registered PE default = false, preferred = true, id = 2"));
   // The Ref starts out filled, so finding it null afterwards proves that the call cleared it.
   Ref<Csi::PlacementRequest> none(new Csi::PlacementRequest());
   manager->GetPlacementRequest(1, none);
   EXPECT_FALSE(none);
   // An update without content is refused with false, not dereferenced.
   EXPECT_FALSE(manager->UpdatePlacementRequestStatus(0, nullptr));
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   manager->AddVmToPlace({{"vm-a", kVmFailover}});
   work.Advance(0);
   EXPECT_EQ(execution->placed.count("vm-a"), 1u);
}

TEST_F(PlacementManagerTest, AFailedOrRejectedRequestReturnsItsVms) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   for (const char* status : {"RequestRejected", "RequestFailed"}) {
      SCOPED_TRACE(status);
      // The second round finds vm-a already on record and waiting from the first, so it also shows
      // that a returned VM can go into a new request.
      Request({"vm-a"});
      EXPECT_EQ(Status("vm-a"), kBeingPlaced);
      Answer(requestId, status, {});
      EXPECT_EQ(Status("vm-a"), kToBePlaced);
      EXPECT_TRUE(log.Contains("Removing failed Request " + std::to_string(requestId) + " ."));
   }
   EXPECT_EQ(execution->calls, 0);
}

TEST_F(PlacementManagerTest, ACompletedRequestReturnsTheVmsItNeitherPlacedNorReported) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   Request({"vm-a", "vm-b"});
   // The answer mentions vm-b alone and has no recommendation, so nothing accounts for vm-a.
   // Without the reset it would stay being placed until the time-out; vm-b has a reported reason
   // and waits for resources instead.
   Answer(requestId, "RequestCompleted",
          {{"vm-b", "VmCannotPlace", "tovan.fault.InsufficientResourcesFault"}});
   EXPECT_EQ(Status("vm-a"), kToBePlaced);
   EXPECT_EQ(Status("vm-b"), kAwaitingRrc);
   EXPECT_TRUE(log.Contains("Vm vm-a was neither placed nor reported, reset to ToBePlaced"));
}

// The pool's answer at its limit: a work item is refused.
class RefusingQueue : public Pelion::System::Testing::ManualScheduler {
public:
   using ManualScheduler::ManualScheduler;
   void QueueWork(const Pelion::Functor<void>&) override {
      throw Pelion::Exception("Too many queued work items");
   }
};

// A recommendation that cannot be handed to the execution manager leaves no attempt started:
// its VM is placed again at the next evaluation, and no attempt is counted.
TEST_F(PlacementManagerTest, ARecommendationThatCannotBeHandedOnTakesItsAttemptsBack) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   Request({"vm-a"});
   Ref<Csi::PlacementUpdate> update(new Csi::PlacementUpdate());
   update->SetRequestId(requestId);
   update->SetRequestStatus("RequestCompleted");
   Ref<Csi::SimpleHostRecommendation> recommendation(new Csi::SimpleHostRecommendation());
   Ref<Ostra::Array<std::string>> vms(new Ostra::Array<std::string>());
   Ref<Ostra::Array<std::string>> types(new Ostra::Array<std::string>());
   Ref<Ostra::Array<std::string>> hostIndex(new Ostra::Array<std::string>());
   Ref<Ostra::Array<int32_t>> hosts(new Ostra::Array<int32_t>());
   vms->GetElements().push_back("vm-a");
   types->GetElements().push_back("VmFailover");
   // The recommended host is a position in this list, not a host id. The arrays run in parallel:
   // entry 0 pairs vm-a and "VmFailover" with position 0, which is host-2.
   hostIndex->GetElements().push_back("host-2");
   hosts->GetElements().push_back(0);
   recommendation->SetVms(vms.Get());
   recommendation->SetTypes(types.Get());
   recommendation->SetHostIndex(hostIndex.Get());
   recommendation->SetRecommendedHosts(hosts.Get());
   update->SetRecommendation(recommendation.Get());
   {
      Pelion::System::Testing::ManualClock clock;
      Ref<RefusingQueue> refusing(new RefusingQueue(clock));
      // The refusing queue is in force for this one update, so the later Advance works on the
      // fixture's own queue again.
      Csi::ScopedWorkItemTarget target(*refusing);
      // The update itself is accepted although its recommendation could not be queued. The failure
      // is seen in the log and in the records, not in the return value.
      EXPECT_TRUE(manager->PlacementUpdateCb(0, update.Get()));
   }
   EXPECT_TRUE(log.Contains("The recommendation could not be handed on: Too many queued"));
   EXPECT_EQ(Status("vm-a"), kToBePlaced);
   EXPECT_FALSE(manager->GetState()->repository->IsExecutionInProgress("vm-a"));
   // An attempt counted here would use up part of the VM's restart limit for a command that never
   // left.
   EXPECT_EQ(manager->GetState()->repository->GetAttemptCount("vm-a"), 0);
   work.Advance(0);
   // Running the queue afterwards shows that no half-queued hand-over was left behind.
   EXPECT_TRUE(execution->placed.empty());
}

TEST_F(PlacementManagerTest, NotPlacedVmsTakeTheirNextStatus) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   Request({"vm-a", "vm-b", "vm-c"});
   // This VM is not in the request and is set to being placed by hand. The answer still moves it
   // on, so the next status depends on the record and the reported reason.
   manager->GetState()->repository->AddVm(kVmFailover, "vm-k");
   manager->GetState()->repository->SetStatus("vm-k", kBeingPlaced);
   // The reason decides more than the status does: vm-b and vm-c are both reported as
   // "InvalidRequest", yet the wrong power state drops the record, while the other invalid state
   // sends the VM back to be placed. Lack of resources and an unreadable configuration each lead
   // to their own waiting status.
   Answer(requestId, "RequestCompleted",
          {{"vm-a", "VmCannotPlace", "tovan.fault.InsufficientResourcesFault"},
           {"vm-b", "InvalidRequest", "tovan.fault.InvalidPowerState"},
           {"vm-c", "InvalidRequest", "tovan.fault.InvalidState"},
           {"vm-k", "VmInaccessible", "tovan.fault.CannotAccessVmConfig"}});
   EXPECT_EQ(Status("vm-a"), kAwaitingRrc);
   EXPECT_FALSE(manager->GetState()->repository->GetVmRecord("vm-b"));
   EXPECT_EQ(Status("vm-c"), kToBePlaced);
   EXPECT_EQ(Status("vm-k"), kAwaitingKessaVmChg);
   work.Advance(0);
   // The event is looked for after the queued work has run, as posting may not happen inside the
   // update call.
   EXPECT_EQ(Count("NotEnoughResourcesToStartVmEvent vm-a InsufficientResourcesFault"), 1);

   // A second report while it still waits posts nothing more.
   manager->GetState()->repository->SetStatus("vm-a", kBeingPlaced);
   Answer(requestId, "RequestCompleted",
          {{"vm-a", "VmCannotPlace", "tovan.fault.InsufficientResourcesFault"}});
   work.Advance(0);
   // The prefix names no VM, so the count of 1 also shows that vm-b, vm-c and vm-k posted no such
   // event.
   EXPECT_EQ(Count("NotEnoughResourcesToStartVmEvent"), 1);
}

TEST_F(PlacementManagerTest, AnAbortedFailoverUnprotectsAndDropsTheRecordLater) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   auto& repository = *manager->GetState()->repository;
   repository.AddVm(kVmFailover, "vm-a");
   // These two calls recreate an attempt already sent to host-2. The failure reported below has to
   // name that same host to be taken as the outcome of this attempt.
   repository.AddExecutionRecord("vm-a", "host-2", "VmFailover");
   repository.SetExecutionHost("vm-a", "host-2");
   manager->HandleFailedPlacement(kVmFailover, "host-2", {{"vm-a", "csi.fault.FailoverAbort"}},
                                  "op-1");
   // Protection is removed at once, while the record outlives it by 65 seconds: it is still there
   // at 64,999,999 microseconds and gone at 65,000,000.
   EXPECT_EQ(inventory.unprotected, std::vector<std::string>{"vm-a"});
   work.Advance(65 * kSecond - 1);
   EXPECT_TRUE(repository.GetVmRecord("vm-a"));
   work.Advance(1);
   EXPECT_FALSE(repository.GetVmRecord("vm-a"));
}

TEST_F(PlacementManagerTest, ARetriedFailureWaitsAndCountsTowardTheLimit) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   auto& repository = *manager->GetState()->repository;
   repository.AddVm(kVmFailover, "vm-a");
   repository.AddExecutionRecord("vm-a", "host-2", "VmFailover");
   repository.SetExecutionHost("vm-a", "host-2");
   // A locked file is a failure worth retrying. The VM returns to the waiting status immediately,
   // but the 60-second delay in the log keeps it from being sent again straight away.
   manager->HandleFailedPlacement(kVmFailover, "host-2", {{"vm-a", "tovan.fault.FileLocked"}},
                                  "op-1");
   EXPECT_EQ(Status("vm-a"), kToBePlaced);
   EXPECT_TRUE(log.Contains("Vm vm-a will be retried with backoff, after a failure at host host-2, "
                            "delay = 60 secs"));
   // An answer from another host is not this attempt's.
   repository.AddExecutionRecord("vm-a", "host-3", "VmFailover");
   repository.SetExecutionHost("vm-a", "host-3");
   // The VM is now under way on host-3, so this late failure from host-2 must not end the newer
   // attempt; the status stays being placed.
   manager->HandleFailedPlacement(kVmFailover, "host-2", {{"vm-a", "tovan.fault.FileLocked"}},
                                  "op-2");
   EXPECT_EQ(Status("vm-a"), kBeingPlaced);
}

TEST_F(PlacementManagerTest, ProgressEventsFollowTheThreshold) {
   struct Case {
      int32_t total;
      int events;
   };
   // Each row goes from 10 pending VMs to total. A step of 2 (12) posts nothing, a step of 3 posts
   // in either direction (13 or 7), and an unchanged 10 posts nothing.
   const Case kCases[] = {{12, 0}, {13, 1}, {7, 1}, {10, 0}};
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.total);
      // A new manager for each row, since the last reported total is kept in the manager and would
      // carry over into the next case.
      ManagerFixture fresh;
      fresh.manager->HandleClusterState(PlacementManagerImpl::kMaster);
      auto& repository = *fresh.manager->GetState()->repository;
      const auto fill = [&](int32_t n) {
         repository.Clear();
         for (int32_t i = 0; i < n; ++i) {
            const std::string vm = "vm-" + std::to_string(i);
            repository.AddVm(kVmFailover, vm);
            // Waiting VMs count as pending but are not sent to an engine, so the total stays at
            // exactly n during the evaluations.
            repository.SetStatus(vm, kAwaitingRrc);
         }
      };
      fill(10);
      // Two evaluations over the same ten VMs give one progress event between them: the second
      // finds the total unchanged.
      fresh.manager->ReevaluateAllVms(false);
      fresh.manager->ReevaluateAllVms(false);
      EXPECT_EQ(fresh.Count("com.zembla.brl.HA.ClusterFailoverInProgressEvent"), 1);
      fill(c.total);
      fresh.manager->ReevaluateAllVms(false);
      EXPECT_EQ(fresh.Count("com.zembla.brl.HA.ClusterFailoverInProgressEvent"), 1 + c.events);
   }
}

TEST_F(PlacementManagerTest, TheEpisodeCompletesWhenNothingIsPending) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   auto& repository = *manager->GetState()->repository;
   repository.AddVm(kVmFailover, "vm-a");
   // A VM that merely waits keeps the episode open, even though nothing is being placed.
   repository.SetStatus("vm-a", kAwaitingRrc);
   manager->ReevaluateAllVms(false);
   repository.Clear();
   manager->ReevaluateAllVms(false);
   EXPECT_EQ(Count("com.zembla.brl.HA.ClusterFailoverActionCompletedEvent"), 1);
   // Code 1 marks the start of the episode and code 2 its end.
   EXPECT_EQ(failoverStates, (std::vector<int32_t>{1, 2}));
   // After the completion a new pending VM opens another episode, so a second initiated event is
   // due and the old one does not suppress it.
   repository.AddVm(kVmFailover, "vm-b");
   repository.SetStatus("vm-b", kAwaitingRrc);
   manager->ReevaluateAllVms(false);
   EXPECT_EQ(Count("com.zembla.brl.HA.ClusterFailoverActionInitiatedEvent"), 2);
}

TEST_F(PlacementManagerTest, ThePeriodicChainRunsWhileMasterAndResetsStuckVms) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   // The request is filed without an engine, so no answer will ever come and the time-out alone
   // can free the VM.
   Request({"vm-a"});
   // An immediate evaluation schedules nothing of its own.
   const int pending = work.Pending();
   manager->ReevaluateAllVms(false);
   EXPECT_EQ(work.Pending(), pending);
   // Sixteen steps of 60 seconds make 960 seconds, past the 900-second placement time-out.
   // Stepping by minutes follows the rhythm of the periodic evaluation.
   for (int minute = 1; minute <= 16; ++minute) {
      work.Advance(60 * kSecond);
   }
   EXPECT_TRUE(log.Contains("Placement of 1 vms timedout, reset."));
   // The evaluation that reset the VM also queued its new placement, which runs here and reaches
   // the execution manager.
   work.Advance(0);
   EXPECT_EQ(execution->placed.count("vm-a"), 1u);
   // State 2 is a role other than master. The evaluation already scheduled still fires once, sees
   // the role, logs it and schedules no successor, hence the empty queue.
   manager->HandleClusterState(2);
   work.Advance(60 * kSecond);
   EXPECT_TRUE(log.Contains("[PlacementManagerImpl::ReevaluateAllVms] Not a KEL master"));
   EXPECT_EQ(work.Pending(), 0);
}

TEST_F(PlacementManagerTest, ConfigurationAndCompatibilityChangesReturnWaitingVms) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   auto& repository = *manager->GetState()->repository;
   repository.AddVm(kVmFailover, "vm-rrc");
   repository.SetStatus("vm-rrc", kAwaitingRrc);
   repository.AddVm(kVmFailover, "vm-kessa");
   repository.SetStatus("vm-kessa", kAwaitingKessaVmChg);
   repository.AddVm(kVmFailover, "vm-run");
   // With an execution record this VM is really being started, so neither change below may return
   // it; that would risk a second power-on.
   repository.AddExecutionRecord("vm-run", "host-3", "VmFailover");
   // Within this test the name hides the fixture's member of the same name, which stays in force
   // as the process configuration.
   PlacementClusterConfig config;
   config.hasRuvoConfig = true;
   config.admissionControlPolicy = PlacementClusterConfig::kFailoverHostPolicy;
   config.failoverHosts = {"host-3"};
   QorRuvo::ClusterAdvancedSettings advanced;
   advanced.maxVmRestartCount = 2;
   manager->HandleClusterConfig(config, advanced);
   // A configuration change may free resources, so the VM waiting for them returns. It says
   // nothing about Kessa accessibility, so that VM keeps waiting until the compatibility list
   // changes.
   EXPECT_EQ(Status("vm-rrc"), kToBePlaced);
   EXPECT_EQ(Status("vm-kessa"), kAwaitingKessaVmChg);
   EXPECT_EQ(manager->GetClusterAdvancedSettings().maxVmRestartCount, 2);
   std::set<std::string> failoverHosts;
   // The failover host set in the configuration must reach the data source that the engine reads,
   // not just the manager's own copy.
   manager->GetDataSource()->GetFailoverHosts(failoverHosts);
   EXPECT_EQ(failoverHosts, std::set<std::string>{"host-3"});
   PlacementClusterConfig held;
   EXPECT_TRUE(manager->GetClusterConfig(held));

   manager->HandleCompatListChange();
   EXPECT_EQ(Status("vm-kessa"), kToBePlaced);
   EXPECT_EQ(Status("vm-run"), kBeingPlaced);

   Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
   manager->Dump(*out);
   const std::string& text = out->GetString();
   // Comparing at position 0 requires the dump to begin with the module line followed directly by
   // the policy settings.
   EXPECT_EQ(text.rfind("\nMODULE = PlacementManagerImpl\n\n PlacementPolicySettings \n", 0), 0u);
   EXPECT_NE(text.find("\t _failoverHosts = [ host-3 ]\n"), std::string::npos);
   EXPECT_NE(text.find("\t VmId = vm-run \n"), std::string::npos);
}

TEST_F(PlacementManagerTest, HostChangesReturnWaitingVms) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   auto& repository = *manager->GetState()->repository;
   repository.AddVm(kVmFailover, "vm-rrc");
   repository.SetStatus("vm-rrc", kAwaitingRrc);
   repository.AddVm(kVmFailover, "vm-kessa");
   repository.SetStatus("vm-kessa", kAwaitingKessaVmChg);
   repository.AddVm(kVmFailover, "vm-run");
   repository.AddExecutionRecord("vm-run", "host-3", "VmFailover");
   // A change that reports neither more capacity nor new accessibility wakes nobody; the same host
   // and state with the capacity flag set, two lines below, does.
   manager->ProcessHostStateChange({{"host-2", 0, false, false, false}});
   EXPECT_EQ(Status("vm-rrc"), kAwaitingRrc);
   manager->ProcessHostStateChange({{"host-2", 0, true, false, false}});
   EXPECT_EQ(Status("vm-rrc"), kToBePlaced);
   EXPECT_EQ(Status("vm-kessa"), kAwaitingKessaVmChg);
   // One change does two things: its accessibility flag returns the Kessa VM, and state 2 marks
   // host-3 as failed, which ends the execution of vm-run, whose target it was.
   manager->ProcessHostStateChange({{"host-3", 2, false, false, true}});
   EXPECT_EQ(Status("vm-kessa"), kToBePlaced);
   EXPECT_FALSE(repository.IsExecutionInProgress("vm-run"));
   EXPECT_TRUE(log.Contains("Reevaluated placement because of 1 new failed hosts"));
}

TEST_F(PlacementManagerTest, APowerOnUnderWaySurvivesASecondRequestAndIsRetried) {
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   // While the engine models the first request, a compatibility-list change returns the VM to
   // ToBePlaced and an evaluation puts it in a second request, which finds it being started.
   inventory.beforeSnapshot = [this] {
      manager->HandleCompatListChange();
      manager->ReevaluateAllVms(false);
   };
   manager->AddVmToPlace({{"vm-a", kVmFailover}});
   work.Advance(0);
   // Two requests held the VM, but a single command went out. The second answer finds the
   // execution pending and must not start the VM twice.
   ASSERT_EQ(execution->calls, 1) << log.Text();
   EXPECT_TRUE(log.Contains("Vm vm-a has pending execution"));
   ASSERT_TRUE(manager->GetState()->repository->IsExecutionInProgress("vm-a"));

   // The usual first outcome while the dead host's lease runs: retried after its back-off.
   const std::string host = execution->placed.at("vm-a");
   // The host that took the command has to be recorded first, otherwise the failure reported from
   // it would be treated as coming from a host other than the attempt's.
   manager->SetExecutionHost("vm-a", host);
   manager->HandleFailedPlacement(kVmFailover, host, {{"vm-a", "tovan.fault.FileLocked"}}, "op-1");
   EXPECT_EQ(Status("vm-a"), kToBePlaced);
   // One minute covers the 60-second back-off, so the next evaluation sends the second command.
   work.Advance(60 * kSecond);
   EXPECT_EQ(execution->calls, 2) << log.Text();
}

TEST_F(PlacementManagerTest, ACommandItsTargetCannotTakeIsPlacedAgainWithinAnEvaluation) {
   struct Case {
      const char* name;
      // Cuts the target off as the cluster reports it; false when the VM may go back to it.
      std::function<bool(ManagerFixture&, const std::string&)> cut;
   };
   // Makes a cut that changes both views of the cluster. The inventory is what the engine reads
   // when it picks a host, and the notification is what the manager hears; with the notification
   // alone, the next placement could choose the same target again.
   const auto leave = [](int32_t slaveState, bool removed) {
      return [slaveState, removed](ManagerFixture& f, const std::string& target) {
         f.inventory.Host(target).state = removed ? 2 : slaveState;
         Ref<Csi::Notifications::HostStateChange> change(
             new Csi::Notifications::HostStateChange(target));
         // A removed host is announced by its flag with no state set, so the manager must act on
         // the flag by itself.
         if (removed) {
            change->removed = true;
         } else {
            change->state = slaveState;
         }
         using HostNotification =
             Csi::Notifications::Notification<Csi::Notifications::HostStateChange>;
         HostNotification::Notify(new HostNotification(change));
         return true;
      };
   };
   const auto role = [](uint32_t clusterState) {
      using StateNotification =
          Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>;
      StateNotification::Notify(
          new StateNotification(new Csi::Notifications::ClusterStateChange(clusterState)));
   };
   const Case kCases[] = {
       {"unreachable", leave(1, false)},
       {"partitioned", leave(3, false)},
       {"isolated", leave(4, false)},
       {"removed from the host list", leave(0, true)},
       {"this host no longer master",
        [role](ManagerFixture& f, const std::string&) {
           // The status is checked between the two role changes, so it is the loss of mastership
           // that returns the VM, not becoming master again. The target stays live, hence the
           // false.
           role(2);
           EXPECT_EQ(f.Status("vm-a"), kToBePlaced);
           role(PlacementManagerImpl::kMaster);
           return false;
        }},
   };
   // The notification lists are set up once, before the listeners of any row join them.
   Csi::Notifications::Init();
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      ManagerFixture f;
      Ref<PlacementManagerListeners> listeners(new PlacementManagerListeners(f.manager));
      listeners->Join();
      f.manager->HandleClusterState(PlacementManagerImpl::kMaster);
      f.manager->AddVmToPlace({{"vm-a", kVmFailover}});
      f.work.Advance(0);
      ASSERT_EQ(f.execution->calls, 1);
      // The send raised nothing; right after it the target is cut off.
      const std::string target = f.execution->placed.at("vm-a");
      // Records that the command arrived at the target. From here no failure report will come
      // back, so the cut itself has to end the attempt.
      f.manager->SetExecutionHost("vm-a", target);
      const bool elsewhere = c.cut(f, target);
      EXPECT_FALSE(f.manager->GetState()->repository->IsExecutionInProgress("vm-a"));
      EXPECT_EQ(f.Status("vm-a"), kToBePlaced);
      // Placed again by the next evaluation, not after the 900 s time-out.
      f.work.Advance(60 * kSecond);
      // One minute is far below the 900-second time-out, so a second call by now shows that the
      // cut was noticed.
      EXPECT_EQ(f.execution->calls, 2) << f.log.Text();
      if (elsewhere) {
         EXPECT_NE(f.execution->placed.at("vm-a"), target);
      }
      // Leaves the lists before the row's manager goes away; otherwise the notifications of the
      // next row would reach this one too.
      listeners->Leave();
   }
}

TEST_F(PlacementManagerTest, NoCommandGoesToAHostThatLeftWhileTheBatchRan) {
   // With host-1 down, host-2 is the one possible target, so the engine's answer is certain to
   // name the host that leaves.
   inventory.Load("host host-1 state=2\nhost host-2\nvm vm-a host=host-1 power=off\n");
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   // The engine's snapshot still sees host-2 live; the master hears it leave before the answer.
   inventory.beforeSnapshot = [this] { manager->ProcessHostStateChange({{"host-2", 1}}); };
   manager->AddVmToPlace({{"vm-a", kVmFailover}});
   work.Advance(0);
   // The engine did recommend host-2. The command is held back by a check against the hosts the
   // manager knows at hand-over, and the VM returns to be placed instead of waiting for an answer.
   EXPECT_EQ(execution->calls, 0);
   EXPECT_TRUE(log.Contains("Vm vm-a is not sent to host-2, which is no longer live"));
   EXPECT_EQ(Status("vm-a"), kToBePlaced);
   // State 0 brings the host back for the manager, and the next periodic evaluation sends the VM
   // there.
   manager->ProcessHostStateChange({{"host-2", 0}});
   work.Advance(60 * kSecond);
   EXPECT_EQ(execution->placed.at("vm-a"), "host-2");
}

TEST_F(PlacementManagerTest, BecomingMasterAgainDropsTheEarlierTierEntries) {
   PlacementClusterConfig config;
   // The priorities put vm-a in an earlier tier than vm-b, and the default readiness condition
   // makes the later tier wait until the earlier VM is powered on.
   config.vmSettings = {{"vm-a", VmHaSettings{std::string("high"), {}, {}}},
                        {"vm-b", VmHaSettings{std::string("low"), {}, {}}}};
   config.orchestrationDefaults = VmReadiness{std::string("poweredOn"), 0};
   manager->HandleClusterConfig(config, {});
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   manager->AddVmToPlace({{"vm-a", kVmFailover}, {"vm-b", kVmFailover}});
   work.Advance(0);
   EXPECT_EQ(execution->placed.count("vm-a"), 1u);
   // The command for vm-a was accepted, but no power-on was reported, so the condition is not met
   // and vm-b stays back.
   EXPECT_EQ(execution->placed.count("vm-b"), 0u) << "held back by vm-a";
   // Leaving the role and taking it again starts a new mastership. Both entries, one for each VM,
   // belong to the earlier one and must be dropped, or vm-b could go on waiting for a VM this
   // mastership is not placing.
   manager->HandleClusterState(2);
   manager->HandleClusterState(PlacementManagerImpl::kMaster);
   work.Advance(60 * kSecond);
   EXPECT_TRUE(log.Contains("Dropping 2 tier entries of an earlier mastership")) << log.Text();
}

} // namespace
