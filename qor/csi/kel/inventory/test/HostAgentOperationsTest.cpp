// The inventory's host-agent operations against the stand-in host agent through the real
// adapter: each reaches the host agent on the VM's own id, a VM the host agent does not know
// is refused, and the powering-off set follows the outcome.
#include "gen/tovan/fault/CannotAccessVmComponent.h"
#include "gen/tovan/fault/InvalidKey.h"
#include "gen/tovan/fault/InvalidState.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Pelion::Ref;

// The real adapter, except that the next `powerOnThrows` power-ons throw what no fault is.
class FaultyHalVm : public HalVm {
public:
   void PowerOnAsync(const std::string& vmId, Ref<Ostra::MoRef>& task) override {
      if (powerOnThrows > 0) {
         --powerOnThrows;
         throw std::system_error(std::make_error_code(std::errc::connection_reset));
      }
      HalVm::PowerOnAsync(vmId, task);
   }
   std::atomic<int> powerOnThrows{0};
};

class HostAgentOperationsTest : public HalTest::HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      HalCnx::SetTaskPublisherMaker(
          [] { return Ref<HalTaskPublisher>(new KelTaskInfoPublisher()); });
      Ref<HalCnx> connection(new HalCnx());
      HalInstance<HalVm>::Replace(Ref<HalVm>(adapter.Get()));
      manager = InventoryTest::MakeManager(agent);
      // The stand-in's three VMs under their configuration paths; only "a" runs.
      for (const char* name : {"a", "b", "c"}) {
         const std::string n(name);
         Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm());
         vm->id = "[ds1] " + n + "/" + n + ".cfg";
         vm->localKovdMoId = "vm-" + std::to_string(n[0] - 'a' + 1);
         QorLocker hold(manager->GetLock());
         manager->AddVmLocked(vm, Csi::Inventory::kLocalHostId, vm->localKovdMoId);
      }
      StartStandin();
      ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
   }
   void TearDown() override {
      HalInstance<HalVm>::Replace(nullptr);
      HalTestBase::TearDown();
   }

   bool PoweringOff(const std::string& vmId) {
      QorLocker hold(manager->GetLock());
      return manager->IsPoweringOffLocked(vmId);
   }
   // Runs the queued items; the outcome of each as "done" or the fault's or exception's text.
   struct Outcome {
      std::vector<std::string> seen;
      InventoryManagerImpl::OperationDone Done() {
         return [this](const Ref<Ostra::Any>&) { seen.push_back("done"); };
      }
      InventoryManagerImpl::OperationError Error() {
         return [this](Pelion::Exception* e) {
            auto* fault = dynamic_cast<Ostra::MethodFault::Exception*>(e);
            seen.push_back(fault != nullptr ? fault->GetFault()->GetType()->GetName() : e->what());
         };
      }
   };

   Ref<FaultyHalVm> adapter{new FaultyHalVm()};
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   const std::string a = "[ds1] a/a.cfg";
   const std::string b = "[ds1] b/b.cfg";
   const std::string c = "[ds1] c/c.cfg";
};

TEST_F(HostAgentOperationsTest, DirectOperationsReachTheHostAgentOnTheVmsOwnId) {
   Ref<Ostra::MoRef> task;
   manager->PowerOnVm(b, task);
   EXPECT_TRUE(task);
   task = nullptr;
   manager->CreateScreenshot(a, task);
   EXPECT_TRUE(task);
   ASSERT_EQ(standin->Command("ask a q1 yes no"), std::vector<std::string>{"ok"});
   manager->AnswerVmQuestion(a, "q1", "yes");
   manager->ReloadVm(c);
   Ref<Tovan::Vm::ConfigInfo> config;
   manager->GetVmConfig(c, config);
   ASSERT_TRUE(config);
   EXPECT_EQ(config->GetName(), "c");

   for (const char* method :
        {"powerOn vm-2 ", "createScreenshot vm-1 ", "answer vm-1 ", "reload vm-3 "}) {
      const std::string m(method);
      const std::vector<std::string> calls = Calls(m.substr(0, m.find(' ')));
      ASSERT_EQ(calls.size(), 1u) << m;
      EXPECT_EQ(calls[0].rfind(m, 0), 0u) << calls[0];
   }
}

TEST_F(HostAgentOperationsTest, AVmTheHostAgentDoesNotKnowIsAnInvalidKey) {
   const std::string unknown = "[ds1] z/z.cfg";
   Ref<Ostra::MoRef> task;
   try {
      manager->PowerOnVm(unknown, task);
      FAIL() << "no fault";
   } catch (const Tovan::Fault::InvalidKey::Exception& e) {
      EXPECT_EQ(static_cast<Tovan::Fault::InvalidKey*>(e.GetFault())->GetKey(), unknown);
   }
   EXPECT_THROW(manager->ReloadVm(unknown), Tovan::Fault::InvalidKey::Exception);
   EXPECT_THROW(manager->IsVmCleanlyPoweredOff(unknown), Tovan::Fault::InvalidKey::Exception);

   // Queued ones hear of it in their error callback, when the item runs.
   Outcome outcome;
   manager->VmPowerOn(unknown, outcome.Done(), outcome.Error());
   manager->VmPowerOff(unknown, outcome.Done(), outcome.Error());
   EXPECT_TRUE(outcome.seen.empty());
   EXPECT_TRUE(PoweringOff(unknown));
   scheduler->Advance(0);
   EXPECT_EQ(outcome.seen,
             (std::vector<std::string>{"tovan.fault.InvalidKey", "tovan.fault.InvalidKey"}));
   // A failed power-off takes the VM out of the powering-off set.
   EXPECT_FALSE(PoweringOff(unknown));
   EXPECT_TRUE(Calls("powerOn").empty());
   EXPECT_TRUE(Calls("powerOff").empty());
}

TEST_F(HostAgentOperationsTest, TheGuestShutdownAndTerminateKeepTheVmPoweringOffOnlyOnSuccess) {
   Outcome outcome;
   manager->TerminateAsync(a, outcome.Done(), outcome.Error());
   // "b" is off: the host agent refuses its guest shutdown.
   manager->ShutdownGuestAsync(b, outcome.Done(), outcome.Error());
   EXPECT_TRUE(PoweringOff(a));
   EXPECT_TRUE(PoweringOff(b));
   scheduler->Advance(0);
   EXPECT_EQ(outcome.seen, (std::vector<std::string>{"done", "tovan.fault.InvalidPowerState"}));
   EXPECT_TRUE(PoweringOff(a));
   EXPECT_FALSE(PoweringOff(b));
   EXPECT_EQ(Calls("terminate").size(), 1u);
   EXPECT_EQ(Calls("shutdownGuest").size(), 1u);
   EXPECT_EQ(manager->GetOperationQueue()->GetRunningCount(), 0u);
}

TEST_F(HostAgentOperationsTest, AResetOrScreenshotOnAnUnhealthyHostThrowsAndQueuesNothing) {
   // A live local host that holds none of the VM's datastores.
   {
      QorLocker hold(manager->GetLock());
      manager->FindHostLocked(Csi::Inventory::kLocalHostId)->state = 0;
   }
   Outcome outcome;
   EXPECT_THROW(manager->VmReset(a, outcome.Done(), outcome.Error()),
                Tovan::Fault::CannotAccessVmComponent::Exception);
   EXPECT_THROW(manager->VmCreateScreenshot(a, outcome.Done(), outcome.Error()),
                Tovan::Fault::CannotAccessVmComponent::Exception);
   Ref<Ostra::MoRef> task;
   EXPECT_THROW(manager->CreateScreenshot(a, task),
                Tovan::Fault::CannotAccessVmComponent::Exception);
   EXPECT_EQ(manager->GetOperationQueue()->GetWaitingCount(), 0u);
   EXPECT_EQ(manager->GetOperationQueue()->GetRunningCount(), 0u);
   scheduler->Advance(0);
   EXPECT_TRUE(outcome.seen.empty());
   EXPECT_TRUE(Calls("reset").empty());
   EXPECT_TRUE(Calls("createScreenshot").empty());
}

TEST_F(HostAgentOperationsTest, ACleanPowerOffIsTheHostAgentsWordForAConnectedVm) {
   // "a" runs, then is killed (not clean); "b" was never on (clean).
   EXPECT_FALSE(manager->IsVmCleanlyPoweredOff(a));
   ASSERT_EQ(standin->Command("vm-kill a"), std::vector<std::string>{"ok"});
   EXPECT_FALSE(manager->IsVmCleanlyPoweredOff(a));
   EXPECT_TRUE(manager->IsVmCleanlyPoweredOff(b));

   ASSERT_EQ(standin->Command(R"(set vm-2 runtime.connectionState "disconnected")"),
             std::vector<std::string>{"ok"});
   EXPECT_THROW(manager->IsVmCleanlyPoweredOff(b), Tovan::Fault::InvalidState::Exception);
   EXPECT_TRUE(log->Contains("[InventoryManagerImpl::IsVmCleanlyPoweredOff] VM is not connected: "
                             "disconnected"))
       << log->Text();
}

TEST_F(HostAgentOperationsTest, APowerOffRefusedByAFullQueueLeavesNoPoweringOffMark) {
   InventoryManagerImpl::OperationQueue& queue = *manager->GetOperationQueue();
   for (int i = 0; i < 32 + 131072; ++i) {
      queue.EnqueueAsync([](const auto&, const auto&) {}, nullptr, nullptr);
   }
   Outcome outcome;
   EXPECT_THROW(manager->VmPowerOff(a, outcome.Done(), outcome.Error()),
                InventoryManagerImpl::OperationQueue::QueueFullException);
   EXPECT_THROW(manager->TerminateAsync(a, outcome.Done(), outcome.Error()),
                InventoryManagerImpl::OperationQueue::QueueFullException);
   EXPECT_FALSE(PoweringOff(a));
   EXPECT_TRUE(outcome.seen.empty());
}

TEST_F(HostAgentOperationsTest, AnAdapterThatThrowsWhatNoFaultIsFailsEachPowerOnAndLosesNoPlace) {
   // More of them than the queue runs at once.
   adapter->powerOnThrows = 40;
   Outcome outcome;
   for (int i = 0; i < 40; ++i) {
      manager->VmPowerOn(b, outcome.Done(), outcome.Error());
   }
   scheduler->Advance(0);
   ASSERT_EQ(outcome.seen.size(), 40u);
   EXPECT_EQ(outcome.seen[0].rfind("Operation failed: ", 0), 0u) << outcome.seen[0];
   EXPECT_EQ(std::count(outcome.seen.begin(), outcome.seen.end(), outcome.seen[0]), 40);
   EXPECT_EQ(manager->GetOperationQueue()->GetRunningCount(), 0u);

   // The next operation runs and reaches the host agent (one that follows no task: this
   // fixture runs no task scheduler).
   outcome.seen.clear();
   manager->TerminateAsync(a, outcome.Done(), outcome.Error());
   scheduler->Advance(0);
   EXPECT_EQ(outcome.seen, std::vector<std::string>{"done"});
   EXPECT_EQ(Calls("terminate").size(), 1u);
   EXPECT_TRUE(Calls("powerOn").empty());
}

TEST_F(HostAgentOperationsTest, TheHostAgentVersionIsTheNegotiatedOneAndUnknownNamesMatchNothing) {
   ASSERT_NE(HalCnx::GetNegotiatedVersion(), nullptr);
   const std::string negotiated = HalCnx::GetNegotiatedVersion()->GetName();
   EXPECT_TRUE(manager->IsHostAgentVersion(negotiated));
   EXPECT_TRUE(manager->IsHostAgentVersionCompatible(negotiated));
   EXPECT_FALSE(manager->IsHostAgentVersion("UNKNOWN"));
   EXPECT_FALSE(manager->IsHostAgentVersionCompatible("tovan.version.noSuchVersion"));

   HalCnx::CloseConnection();
   EXPECT_TRUE(manager->IsHostAgentVersion("UNKNOWN"));
   EXPECT_FALSE(manager->IsHostAgentVersionCompatible(negotiated));
}

} // namespace
