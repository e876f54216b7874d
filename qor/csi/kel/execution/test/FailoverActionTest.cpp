// The failover action through the execution manager on the master: its steps, its waits on
// the manual clock and its failures as the placement manager receives them.
#include "qor/csi/kel/execution/FailoverAction.h"
#include "qor/csi/kel/execution/InventoryWait.h"
#include "qor/csi/kel/execution/test/ExecutionFixture.h"

#include "gen/tovan/fault/AlreadyExists.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/execution/VmFailoverFailedEvent.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace Csi::Execution;
using ExecutionTest::ExecutionFixture;
using Pelion::Ref;

// Sends failover commands for one VM through a manager in the master state, over the fixture's
// fake inventory, placement and cluster. Run() issues a command and returns its action, which
// advances until it ends or waits on a tracked task. The test then ends that task with SucceedTask
// or FailTask, and the action takes its next step inside that call. Failures are read from
// placement->failures, and waits and timeouts follow the clock that work.Advance moves.
constexpr const char* kVm = "/orfs/volumes/ds1/vm/vm.cfg";

// The manager is made master and configured before any test body runs, so a command can be
// executed straight away.
struct FailoverActionTest : ::testing::Test, ExecutionFixture {
   FailoverActionTest() {
      manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
      manager->ProcessClusterConfig(QorRuvo::ClusterAdvancedSettings());
      // The wait's pauses move the manual clock instead of the thread.
      previousSleeper = SetInventoryWaitSleeper([this](int64_t us) { work.Advance(us); });
   }
   // The installed sleeper captures this fixture, so the previous one must be back in place before
   // the fixture is gone.
   ~FailoverActionTest() override { SetInventoryWaitSleeper(previousSleeper); }

   // Gives a VM that is registered here and off in powerState, while localPower sets
   // localPowerState separately. The connectionState of 0 lets the action past its connection
   // wait; tests that reset it see that wait time out.
   Ref<Csi::Inventory::Vm> RegisteredVm(int32_t localPower) {
      Ref<Csi::Inventory::Vm> vm = inventory->AddVm(kVm, true);
      vm->powerState = Csi::Inventory::kPoweredOff;
      vm->localPowerState = localPower;
      vm->connectionState = 0;
      return vm;
   }
   // With started actions running, the action has reached its first tracked task, a held step or
   // its end when ExecuteCommand returns, so callers can check results at once. The command names
   // one VM, so its action is the first in the list.
   Ref<FailoverAction> Run() {
      Ref<VmFailoverCommand> command(new VmFailoverCommand("host-m:1:2"));
      command->vms = {kVm};
      manager->ExecuteCommand(command);
      ActionList actions;
      command->GetActions(actions);
      return Ref<FailoverAction>(dynamic_cast<FailoverAction*>(actions[0].Get()));
   }
   // Returns a fault name only if exactly one failure was reported, so comparing with a name also
   // proves that it was reported once. None or several give an empty string, which is why tests
   // with several runs clear the list in between.
   std::string Failure() {
      return placement->failures.size() == 1 ? placement->failures[0].failedVms.at(kVm) : "";
   }

   InventoryWaitSleeper previousSleeper;
};

TEST_F(FailoverActionTest, FreshActionDescribesItself) {
   Ref<FailoverAction> action(new FailoverAction("p", "o-1", 1, 1));
   EXPECT_EQ(action->Describe(), "State = init, cfgPath = p, opId = o-1, Fault = N/AReason = 0");
   // An abort with only a reason code still sets a fault, InvalidState, and leaves the state at
   // init.
   action->Abort(5);
   EXPECT_EQ(action->Describe(),
             "State = init, cfgPath = p, opId = o-1, Fault = tovan.fault.InvalidStateReason = 5");
   action->Reset();
   EXPECT_FALSE(action->GetFault());
   EXPECT_EQ(action->abortReason, 0);
}

TEST_F(FailoverActionTest, VmAlreadyOnCompletesWithoutATask) {
   RegisteredVm(Csi::Inventory::kPoweredOn)->powerState = Csi::Inventory::kPoweredOn;
   Ref<FailoverAction> action = Run();
   EXPECT_TRUE(action->Succeeded());
   // The fake records each operation it is asked for, so this exact list shows that the action did
   // one reload and neither registered nor powered on the VM.
   EXPECT_EQ(inventory->Calls(), std::vector<std::string>{std::string("reload ") + kVm});
   EXPECT_TRUE(placement->failures.empty());
}

TEST_F(FailoverActionTest, RegistersReconfiguresAndPowersOn) {
   inventory->AddVm(kVm, false);
   // Makes FlattenShares report a change, which is what brings in the reconfigure step. Tests that
   // leave this off go straight to the power-on.
   inventory->sharesChange = true;
   Ref<FailoverAction> action = Run();
   EXPECT_EQ(inventory->NextTask(), std::string("register ") + kVm);
   // The VM must be visible on this host with a known power state before the register task ends,
   // because the action looks it up from within the success callback.
   inventory->registered.insert(kVm);
   inventory->vms[kVm]->localPowerState = Csi::Inventory::kPoweredOff;
   // SucceedTask passes on the callback's answer: false while the action goes on to another step,
   // true after the power-on that completes it. The reference given as the task's result becomes
   // kovdVmId, which stays monitored until the action is done.
   EXPECT_FALSE(inventory->SucceedTask(ExecutionTest::VmRef("vm-42").Get()));
   EXPECT_EQ(action->kovdVmId, "vm-42");
   EXPECT_TRUE(manager->IsVmRegistrationMonitored("vm-42"));
   EXPECT_EQ(inventory->NextTask(), std::string("reconfigure ") + kVm);
   EXPECT_FALSE(inventory->SucceedTask());
   EXPECT_EQ(inventory->NextTask(), std::string("powerOn ") + kVm);
   EXPECT_TRUE(inventory->SucceedTask());
   EXPECT_TRUE(action->Succeeded());
   EXPECT_FALSE(manager->IsVmRegistrationMonitored("vm-42"));
   EXPECT_EQ(events, std::vector<std::string>{"com.zembla.brl.ha.VmRestartedByHAEvent warning"});
}

TEST_F(FailoverActionTest, AlreadyExistsReloadsAndGoesOn) {
   RegisteredVm(Csi::Inventory::kPoweredOff);
   // The VM stays known but is no longer on this host, so the action begins with a register task.
   inventory->registered.clear();
   Run();
   inventory->registered.insert(kVm);
   Ref<Ostra::MethodFault> exists(new Tovan::Fault::AlreadyExists());
   // AlreadyExists counts as a registration that is in place: the action carries on to the
   // power-on and placement hears of no failure.
   EXPECT_FALSE(inventory->FailTask(exists.Get()));
   EXPECT_EQ(inventory->NextTask(), std::string("powerOn ") + kVm);
   EXPECT_TRUE(placement->failures.empty());
}

TEST_F(FailoverActionTest, NeverConnectedTimesOutAtTheFirstCheckAfter65Seconds) {
   KelTest::DefaultLogCapture log;
   RegisteredVm(Csi::Inventory::kPoweredOff)->connectionState.Reset();
   const uint64_t start = work.Now();
   Run();
   EXPECT_EQ(Failure(), "tovan.fault.Timedout");
   // The clock moves only by the wait's own pauses here, in microseconds. The limit is compared
   // between pauses, so the wait ends at 65 s although the log names 60.
   EXPECT_EQ(work.Now() - start, 65u * 1000000);
   EXPECT_TRUE(log.Contains("Register took too long (60 secs) - failing failover"));
   EXPECT_EQ(inventory->TaskCount(), 0u);
}

TEST_F(FailoverActionTest, APowerOnThatNeverEndsFailsAtTheMastersExecutionTimeout) {
   KelTest::DefaultLogCapture log;
   RegisteredVm(Csi::Inventory::kPoweredOff);
   Ref<FailoverAction> action = Run();
   EXPECT_EQ(inventory->NextTask(), std::string("powerOn ") + kVm);
   // The timeout is 900 s, or 900,000,000 microseconds. One microsecond short of it nothing has
   // failed, and the last one brings the failure, so the bound is exact.
   work.Advance(900 * int64_t(1000000) - 1);
   EXPECT_TRUE(placement->failures.empty());
   work.Advance(1);
   EXPECT_EQ(Failure(), "tovan.fault.Timedout");
   EXPECT_TRUE(log.Contains("did not end within 900000 ms")) << log.Text();

   // The task's late end reports nothing more, and the VM's slot is free for the next try.
   inventory->SucceedTask();
   EXPECT_FALSE(action->Succeeded());
   EXPECT_EQ(placement->failures.size(), 1u);
   Run();
   EXPECT_EQ(started.size(), 2u);
   EXPECT_EQ(inventory->NextTask(), std::string("powerOn ") + kVm);
}

TEST_F(FailoverActionTest, UnsetPowerStateIsNotTakenAsOn) {
   // Registered by the action; the host agent reports its power state only 10 s later.
   inventory->AddVm(kVm, false);
   Ref<FailoverAction> action = Run();
   inventory->registered.insert(kVm);
   int looks = 0;
   inventory->onRegisteredLookup = [&](const std::string&) {
      // The first two lookups after registration still find the power state unset, and the action
      // has to keep waiting. The hook runs before the fake copies the VM, so the third lookup
      // already returns it as off.
      if (++looks == 3) {
         inventory->vms[kVm]->localPowerState = Csi::Inventory::kPoweredOff;
      }
   };
   inventory->SucceedTask(ExecutionTest::VmRef("vm-7").Get());
   EXPECT_FALSE(action->Succeeded());
   EXPECT_EQ(inventory->NextTask(), std::string("powerOn ") + kVm);

   // Never reported: the wait's bound ends it.
   inventory->onRegisteredLookup = nullptr;
   placement->failures.clear();
   // Back to a VM that is not on this host and has no power state, so the second run has to
   // register it again. Ending the first run's power-on then frees the VM for that run.
   inventory->vms[kVm]->localPowerState.Reset();
   inventory->registered.clear();
   inventory->SucceedTask();
   Ref<FailoverAction> second = Run();
   inventory->registered.insert(kVm);
   inventory->SucceedTask(ExecutionTest::VmRef("vm-8").Get());
   EXPECT_FALSE(second->Succeeded());
   EXPECT_EQ(Failure(), "tovan.fault.Timedout");
}

TEST_F(FailoverActionTest, CleanPowerOffWithAndWithoutThePowerOffFile) {
   // abortFlag picks the host version reported to the manager: with 6.0.0 the action asks the
   // cluster about the power-off file, with 4.1.0 it does not ask and powers on even though the
   // status is 1. An empty fault means that the power-on is expected, and checks is the number of
   // questions to the cluster.
   const struct {
      bool abortFlag;
      int fileStatus;
      const char* fault;
      size_t checks;
   } cases[] = {
       {true, 0, "", 1},
       {true, 1, "csi.fault.FailoverAbort", 1},
       {true, 2, "nalva.fault.SystemError", 1},
       {false, 1, "", 0},
   };
   RegisteredVm(Csi::Inventory::kPoweredOff);
   inventory->cleanlyPoweredOff = true;
   for (const auto& c : cases) {
      SCOPED_TRACE(c.fileStatus);
      placement->failures.clear();
      cluster->powerOffChecks.clear();
      Ref<Ostra::DataArray<Csi::HostInfo>> hosts(new Ostra::DataArray<Csi::HostInfo>());
      Ref<Csi::HostInfo> host(new Csi::HostInfo());
      host->SetVersion(c.abortFlag ? "6.0.0" : "4.1.0");
      hosts->Append(host.Get());
      manager->ProcessHostInfo(hosts.Get());
      cluster->powerOffStatus = c.fileStatus;
      // Recorded calls pile up over the cases, so this size marks where the current case begins.
      const auto before = inventory->Calls();
      Run();
      EXPECT_EQ(cluster->powerOffChecks.size(), c.checks);
      if (*c.fault == '\0') {
         EXPECT_EQ(inventory->NextTask(), std::string("powerOn ") + kVm);
         EXPECT_TRUE(placement->failures.empty());
         // Ends the power-on so that the VM is free for the next case. The failing cases leave no
         // task behind.
         inventory->SucceedTask();
      } else {
         EXPECT_EQ(Failure(), c.fault);
      }
      const auto calls = inventory->Calls();
      // The power-off report is expected once in the first row, where the file was asked about and
      // the answer was 0, and not at all in the other three.
      EXPECT_EQ(std::count(calls.begin() + long(before.size()), calls.end(),
                           std::string("kelPowerOff ") + kVm),
                c.fileStatus == 0 && c.abortFlag ? 1 : 0);
   }
}

TEST_F(FailoverActionTest, FailureEventOnlyWhileTheSettingIsOn) {
   std::vector<std::string> posted;
   // The poster is process-wide and this one refers to a local vector, so the previous one is put
   // back at the end of the test.
   VmFailoverFailedPoster previous =
       SetVmFailoverFailedPoster([&](const std::string& vm, Ostra::MethodFault* fault) {
          posted.push_back(vm + " " + FaultTypeName(fault));
       });
   RegisteredVm(Csi::Inventory::kPoweredOff)->connectionState.Reset();
   Run();
   EXPECT_TRUE(posted.empty());
   {
      // The setting holds for this block only. The run before it failed with the same timeout and
      // posted nothing.
      QorTest::StringConfig config(
          "<kel><reportFailoverFailEvent>1</reportFailoverFailEvent></kel>");
      Run();
      EXPECT_EQ(posted, std::vector<std::string>{std::string(kVm) + " tovan.fault.Timedout"});
      // A clean power-off by the user is no failure to report.
      inventory->vms[kVm]->connectionState = 0;
      inventory->cleanlyPoweredOff = true;
      Ref<Ostra::DataArray<Csi::HostInfo>> hosts(new Ostra::DataArray<Csi::HostInfo>());
      hosts->Append(Ref<Csi::HostInfo>(new Csi::HostInfo()).Get());
      manager->ProcessHostInfo(hosts.Get());
      Run();
      // Three runs have failed by now without the list being cleared, so Failure(), which wants
      // exactly one report, cannot be used. The abort reaches placement but not the poster, whose
      // count stays at 1.
      EXPECT_EQ(placement->failures.back().failedVms.at(kVm), "csi.fault.FailoverAbort");
      EXPECT_EQ(posted.size(), 1u);
   }
   SetVmFailoverFailedPoster(previous);
}

TEST_F(FailoverActionTest, FtSecondaryIsRefused) {
   RegisteredVm(Csi::Inventory::kPoweredOff);
   // The fake leaves the role unset by default; the value 2 makes the action refuse the VM as a
   // secondary.
   inventory->ftRole = 2;
   Run();
   EXPECT_EQ(Failure(), "tovan.fault.InvalidOperationOnSecondaryVm");
}

TEST_F(FailoverActionTest, TooFewSwitchPortsFailBeforeAnyLoad) {
   auto vm = RegisteredVm(Csi::Inventory::kPoweredOff);
   // Both entries are on the same switch, so the VM needs two ports of dvs-1, numbers 10 and 11,
   // against the one that the host has available.
   vm->dvsSwitchMap = std::make_shared<const Csi::Inventory::DvsSwitchMap>(
       Csi::Inventory::DvsSwitchMap{{4000, {"10", "dvs-1"}}, {4001, {"11", "dvs-1"}}});
   Ref<Csi::Inventory::ProxySwitchInfo> proxy(new Csi::Inventory::ProxySwitchInfo());
   proxy->dvsUuid = "dvs-1";
   proxy->numPortsAvailable = 1;
   inventory->AddHost("host-1")->dvsSwitchInfoMap["switch-key"] = proxy;
   Run();
   EXPECT_EQ(Failure(), "tovan.fault.InsufficientResourcesFault");

   placement->failures.clear();
   // The fake hands out the stored host itself, so the next run sees this change: two ports
   // needed, two available.
   proxy->numPortsAvailable = 2;
   Run();
   EXPECT_EQ(inventory->NextTask(), std::string("powerOn ") + kVm);
   const auto calls = inventory->Calls();
   // The file path is the VM's datastore path, then .dvsData, the switch id and the port key. Port
   // 11 on dvs-1 therefore gives /orfs/volumes/ds1/.dvsData/dvs-1/11.
   EXPECT_NE(std::find(calls.begin(), calls.end(),
                       "loadPort dvs-1 11 /orfs/volumes/ds1/.dvsData/dvs-1/11"),
             calls.end());
}

TEST_F(FailoverActionTest, PortPathsFromTheInventoryAreChecked) {
   KelTest::DefaultLogCapture log;
   auto vm = RegisteredVm(Csi::Inventory::kPoweredOff);
   // Each pair is a port key and a switch id, and both become parts of a file path. One of the two
   // is empty, a dot name or contains a slash, so it cannot stand as a single path component.
   for (const std::pair<std::string, std::string>& bad :
        std::vector<std::pair<std::string, std::string>>{
            {"..", "dvs-1"}, {"10", "../etc"}, {"", "dvs-1"}, {"10", "."}, {"a/b", "dvs-1"}}) {
      SCOPED_TRACE(bad.first + " " + bad.second);
      placement->failures.clear();
      vm->dvsSwitchMap = std::make_shared<const Csi::Inventory::DvsSwitchMap>(
          Csi::Inventory::DvsSwitchMap{{4000, {"10", "dvs-1"}}, {4001, bad}});
      Run();
      EXPECT_EQ(Failure(), "nalva.fault.SystemError");
   }
   // The first entry, port 10, was valid in each run, and yet it was not loaded either: one bad
   // entry stops the load before the first port.
   for (const std::string& call : inventory->Calls()) {
      EXPECT_EQ(call.rfind("loadPort", 0), std::string::npos) << call;
   }
   EXPECT_TRUE(log.Contains("Failed to load Dv ports for " + std::string(kVm)));
}

TEST_F(FailoverActionTest, DisabledVmIsRetriedOnceAfterTenSeconds) {
   RegisteredVm(Csi::Inventory::kPoweredOff);
   placement->disabled = {kVm};
   // Starts are only recorded, so the retried action stays at init, where its state and retry
   // count can be checked.
   runStartedActions = false;
   Ref<FailoverAction> action = Run();
   EXPECT_TRUE(started.empty());
   EXPECT_TRUE(placement->failures.empty());
   // Nine seconds are too few and the tenth starts the action, so the retry delay is exactly 10 s.
   work.Advance(9 * 1000000);
   EXPECT_TRUE(started.empty());
   work.Advance(1 * 1000000);
   EXPECT_EQ(started, std::vector<std::string>{kVm});
   EXPECT_EQ(action->retryCount, 1);
   EXPECT_EQ(action->GetState(), FailoverAction::kInit);

   // A failure with a fault is reported at once.
   action->abortReason = kAbortFailed;
   int32_t delay = -1;
   EXPECT_FALSE(action->ResetForLocalRetry(LocalRetrySettings(), delay));
   // This reason does allow a local retry, but retryCount is already 1 and the single retry is
   // used up.
   action->abortReason = kAbortDisabledLocally;
   EXPECT_FALSE(action->ResetForLocalRetry(LocalRetrySettings(), delay));
}

TEST_F(FailoverActionTest, ThePowerOffFilesAnswerContinuesInTheActionsOperation) {
   // The answer arrives on the cluster manager's thread, where no operation could track the
   // power-on: the action holds its operation open and goes on only in it.
   RegisteredVm(Csi::Inventory::kPoweredOff);
   inventory->cleanlyPoweredOff = true;
   Ref<Ostra::DataArray<Csi::HostInfo>> hosts(new Ostra::DataArray<Csi::HostInfo>());
   Ref<Csi::HostInfo> host(new Csi::HostInfo());
   host->SetVersion("6.0.0");
   hosts->Append(host.Get());
   manager->ProcessHostInfo(hosts.Get());
   // Holds back the step that the cluster's answer triggers, so the test can look at the action
   // between the answer and its continuation.
   inventory->holdSteps = true;
   for (const int status : {0, -1}) {
      SCOPED_TRACE(status);
      placement->failures.clear();
      cluster->powerOffStatus = status;
      Ref<FailoverAction> action = Run();
      const auto calls = inventory->Calls();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "hold"), calls.end());
      // The answer has arrived, but nothing may happen outside the held operation: no task and no
      // failure until RunHeldSteps runs the one waiting step.
      EXPECT_EQ(inventory->TaskCount(), 0u);
      EXPECT_TRUE(placement->failures.empty());
      EXPECT_EQ(inventory->RunHeldSteps(), 1u);
      if (status == 0) {
         EXPECT_EQ(inventory->NextTask(), std::string("powerOn ") + kVm);
         EXPECT_TRUE(inventory->SucceedTask());
         EXPECT_TRUE(action->Succeeded());
      } else {
         // A check that cannot start fails in the operation too.
         EXPECT_EQ(Failure(), "nalva.fault.SystemError");
      }
   }
}

} // namespace
