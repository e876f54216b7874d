// Queued task operations followed to their end on the stand-in host agent, in a forked child
// that runs the agent's thread pool and operation scheduler as the daemon does.
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/vm/ConfigSpec.h"
#include "ostra/Primitive.h"
#include "qor/common/QorLocker.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/inventory/test/ConnectedInventory.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Pelion::Ref;

// What the callbacks of the queued operations saw, as "done <task state>" or the fault's type.
class Outcomes {
public:
   InventoryManagerImpl::OperationDone Done() {
      return [this](const Ref<Ostra::Any>& result) {
         auto* info = dynamic_cast<Tovan::TaskInfo*>(result.Get());
         Add(info == nullptr                                       ? "done without info"
             : info->GetState() == Tovan::TaskInfo::State::success ? "done success"
                                                                   : "done other");
      };
   }
   InventoryManagerImpl::OperationError Error() {
      return [this](Pelion::Exception* e) {
         auto* fault = dynamic_cast<Ostra::MethodFault::Exception*>(e);
         Add(fault != nullptr ? fault->GetFault()->GetType()->GetName() : e->what());
      };
   }
   // The outcomes once `count` arrived, or what came in a generous time for loopback calls.
   std::vector<std::string> Wait(size_t count) {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait_for(hold, KelTest::kMustHappen, [&] { return seen.size() >= count; });
      return seen;
   }

private:
   void Add(const std::string& what) {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(what);
      changed.notify_all();
   }

   std::mutex lock;
   std::condition_variable changed;
   std::vector<std::string> seen;
};

TEST(HostAgentTaskTracking, TasksEndInTheirCallbacksWithTheHostAgentsOutcome) {
   const KelTest::ScratchDirectory& ssl = InventoryTest::SslFiles();
   QorTest::RunInApp([&] {
      KelTest::DefaultLogCapture log;
      InventoryTest::ConnectedInventory inventory(ssl);
      KelTest::KovdStandin standin(KOVD_STANDIN_PATH, HalTest::HostJson(),
                                   std::chrono::seconds(20));
      ASSERT_TRUE(inventory.Connect(standin)) << log.Text();
      InventoryManagerImpl& manager = *inventory.manager;
      const std::string a = "[ds1] a/a.cfg";
      const std::string b = "[ds1] b/b.cfg";
      const std::string c = "[ds1] c/c.cfg";

      // "b" is off and powers on; "a" already runs, so the host agent's task fails.
      Outcomes powerOn;
      manager.VmPowerOn(b, powerOn.Done(), powerOn.Error());
      EXPECT_EQ(powerOn.Wait(1), std::vector<std::string>{"done success"});
      Outcomes running;
      manager.VmPowerOn(a, running.Done(), running.Error());
      EXPECT_EQ(running.Wait(1), std::vector<std::string>{"tovan.fault.InvalidPowerState"});

      // A reset runs as a task too, and is refused while another task holds the VM; a
      // screenshot of a VM the host agent has lost fails.
      Outcomes reset;
      manager.VmReset(b, reset.Done(), reset.Error());
      EXPECT_EQ(reset.Wait(1), std::vector<std::string>{"done success"});
      ASSERT_EQ(standin.Command("fault reset tovan.fault.TaskInProgress"),
                std::vector<std::string>{"ok"});
      Outcomes busy;
      manager.VmReset(b, busy.Done(), busy.Error());
      EXPECT_EQ(busy.Wait(1), std::vector<std::string>{"tovan.fault.TaskInProgress"});
      // A screenshot's task info carries the file's path as the task's result.
      Outcomes shot;
      std::string shotPath;
      manager.VmCreateScreenshot(
          b,
          [&](const Ref<Ostra::Any>& result) {
             auto* info = dynamic_cast<Tovan::TaskInfo*>(result.Get());
             auto* path = info != nullptr
                              ? dynamic_cast<Ostra::Primitive<std::string>*>(info->GetResult())
                              : nullptr;
             shotPath = path != nullptr ? path->GetValue() : "(no path)";
             shot.Done()(result);
          },
          shot.Error());
      EXPECT_EQ(shot.Wait(1), std::vector<std::string>{"done success"});
      EXPECT_NE(shotPath.find(".png"), std::string::npos) << shotPath;
      {
         QorLocker hold(manager.GetLock());
         manager.FindVmLocked(c)->localKovdMoId = "vm-99";
      }
      Outcomes screenshot;
      manager.VmCreateScreenshot(c, screenshot.Done(), screenshot.Error());
      EXPECT_EQ(screenshot.Wait(1), std::vector<std::string>{"nalva.fault.ManagedObjectNotFound"});

      // A reconfiguration, and the start of an FT secondary named by the primary's own id.
      Outcomes others;
      manager.VmReconfigure(b, Ref<Tovan::Vm::ConfigSpec>(new Tovan::Vm::ConfigSpec()),
                            others.Done(), others.Error());
      EXPECT_EQ(others.Wait(1), std::vector<std::string>{"done success"});
      manager.StartSecondaryOnRemoteHost("vm-1", "[ds2] a/a.cfg", "host-2", 8100, "AA:BB",
                                         others.Done(), others.Error());
      EXPECT_EQ(others.Wait(2), (std::vector<std::string>{"done success", "done success"}));

      // A power-off that succeeds keeps the VM powering off until its report.
      Outcomes powerOff;
      manager.VmPowerOff(a, powerOff.Done(), powerOff.Error());
      EXPECT_EQ(powerOff.Wait(1), std::vector<std::string>{"done success"});
      QorLocker hold(manager.GetLock());
      EXPECT_TRUE(manager.IsPoweringOffLocked(a));
   });
}

} // namespace
