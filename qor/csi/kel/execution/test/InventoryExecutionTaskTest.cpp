// The inventory view's host-agent tasks followed by the operation that started them, as a
// failover action does, against the stand-in host agent in a forked child with the agent's
// pool and scheduler.
#include "qor/csi/kel/execution/InventoryExecutionSource.h"

#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/inventory/test/ConnectedInventory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace {

using Pelion::Ref;

// An internal operation whose body starts a task through the view and tracks it; the end
// reached is "success <result id>" or the fault's type.
class TrackingLro : public QorLRO {
public:
   using Start = std::function<Ref<Ostra::MoRef>()>;
   TrackingLro(Ref<Csi::Execution::ExecutionInventory> view, Start start)
       : QorLRO("", false, "TrackingLro", "", kInternalContext, TaskNone, false, nullptr,
                LongRunning),
         view(std::move(view)), start(std::move(start)) {}

   std::string WaitForEnd() {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait_for(hold, KelTest::kMustHappen, [&] { return !end.empty(); });
      return end;
   }

protected:
   void Run() override {
      Ref<Ostra::MoRef> task;
      try {
         task = start();
      } catch (const Pelion::Exception& e) {
         End(std::string("thrown ") + e.what());
         return;
      }
      view->TrackTask(
          task.Get(), {55, -2},
          [this](Ostra::Any* result) {
             auto* reference = dynamic_cast<Ostra::MoRef*>(result);
             End("success " + (reference != nullptr ? reference->GetId() : std::string("none")));
             return true;
          },
          [this](Ostra::MethodFault* fault) {
             End(fault->GetType()->GetName());
             return true;
          });
   }

private:
   void End(const std::string& what) {
      std::lock_guard<std::mutex> hold(lock);
      end = what;
      changed.notify_all();
   }

   const Ref<Csi::Execution::ExecutionInventory> view;
   const Start start;
   std::mutex lock;
   std::condition_variable changed;
   std::string end;
};

TEST(InventoryExecutionTask, ATaskStartedThroughTheViewEndsInItsOperationsCallbacks) {
   KelTest::ScratchDirectory& ssl = InventoryTest::SslFiles();
   QorTest::RunInApp([&] {
      InventoryTest::ConnectedInventory inventory(ssl);
      KelTest::KovdStandin standin(KOVD_STANDIN_PATH, HalTest::HostJson(),
                                   std::chrono::seconds(20));
      ASSERT_TRUE(inventory.Connect(standin));
      Ref<Csi::Execution::ExecutionInventory> view =
          Csi::Execution::MakeInventoryExecutionSource(*inventory.manager, nullptr);

      // "b" is off: its power-on succeeds; "a" runs: its power-on fails on the host agent.
      struct Case {
         const char* vm;
         const char* end;
      };
      const Case cases[] = {{"[ds1] b/b.cfg", "success none"},
                            {"[ds1] a/a.cfg", "tovan.fault.InvalidPowerState"}};
      for (const Case& c : cases) {
         SCOPED_TRACE(c.vm);
         const std::string vm = c.vm;
         Ref<TrackingLro> operation(
             new TrackingLro(view, [view, vm] { return view->PowerOnVm(vm); }));
         operation->Queue();
         EXPECT_EQ(operation->WaitForEnd(), c.end);
      }
   });
}

} // namespace
