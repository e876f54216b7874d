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
#include <thread>

namespace {

using Pelion::Ref;

// An internal operation whose body starts a task through the view and tracks it; the end
// reached is "success <result id>" or the fault's type.
class TrackingLro : public QorLRO {
public:
   using Start = std::function<Ref<Ostra::MoRef>()>;
   // `later`: the task is started by a step that another thread hands back to the operation,
   // as the answer of a power-off file check is.
   TrackingLro(Ref<Csi::Execution::ExecutionInventory> view, Start start, bool later = false)
       : QorLRO("", false, "TrackingLro", "", kInternalContext, TaskNone, false, nullptr,
                LongRunning),
         view(std::move(view)), start(std::move(start)), later(later) {}

   std::string WaitForEnd() {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait_for(hold, KelTest::kMustHappen, [&] { return !end.empty(); });
      const std::string seen = end;
      hold.unlock();
      if (other.joinable()) {
         other.join();
      }
      return seen;
   }

protected:
   void Run() override {
      if (!later) {
         StartAndTrack();
         return;
      }
      Csi::Execution::ExecutionInventory::Resume resume = view->HoldOperation();
      Ref<TrackingLro> self(this);
      other = std::thread([self, resume] {
         resume([self] {
            self->StartAndTrack();
            return false;
         });
      });
   }

private:
   void StartAndTrack() {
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

   void End(const std::string& what) {
      std::lock_guard<std::mutex> hold(lock);
      end = what;
      changed.notify_all();
   }

   const Ref<Csi::Execution::ExecutionInventory> view;
   const Start start;
   const bool later;
   std::thread other;
   std::mutex lock;
   std::condition_variable changed;
   std::string end;
};

TEST(InventoryExecutionTask, ATaskStartedThroughTheViewEndsInItsOperationsCallbacks) {
   const KelTest::ScratchDirectory& ssl = InventoryTest::SslFiles();
   QorTest::RunInApp([&] {
      InventoryTest::ConnectedInventory inventory(ssl);
      KelTest::KovdStandin standin(KOVD_STANDIN_PATH, HalTest::HostJson(),
                                   std::chrono::seconds(20));
      ASSERT_TRUE(inventory.Connect(standin));
      Ref<Csi::Execution::ExecutionInventory> view =
          Csi::Execution::MakeInventoryExecutionSource(*inventory.manager, nullptr);

      // "b" is off: its power-on succeeds; "a" runs: its power-on fails on the host agent.
      // Started later from another thread, the power-on is tracked all the same.
      struct Case {
         const char* vm;
         const char* end;
         bool later;
      };
      const Case cases[] = {{"[ds1] b/b.cfg", "success none", false},
                            {"[ds1] a/a.cfg", "tovan.fault.InvalidPowerState", false},
                            {"[ds1] a/a.cfg", "tovan.fault.InvalidPowerState", true}};
      for (const Case& c : cases) {
         SCOPED_TRACE(std::string(c.vm) + (c.later ? " later" : ""));
         const std::string vm = c.vm;
         Ref<TrackingLro> operation(new TrackingLro(
             view, [view, vm] { return view->PowerOnVm(vm); }, c.later));
         operation->Queue();
         EXPECT_EQ(operation->WaitForEnd(), c.end);
      }
   });
}

} // namespace
