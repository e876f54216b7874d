// Admission, strict priorities, per-type limits and the dump of the action scheduler.
#include "qor/csi/kel/execution/VmPlacementActionScheduler.h"
#include "qor/csi/kel/execution/test/RecordingPlacement.h"

#include "ostra/Registration.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/ManualWorkItems.h"

#include <gtest/gtest.h>

namespace {

using namespace Csi::Execution;
using Pelion::Ref;

class TestAction : public CommandAction {
public:
   TestAction(int32_t type, const std::string& cfgPath, const std::string& opId)
       : CommandAction(type, cfgPath, opId) {}
   void StartAsync() override {}
   bool Succeeded() override { return true; }
   std::string Describe() override { return "action " + opId; }
};

class ListCommand : public ExecutionCommand {
public:
   explicit ListCommand(ActionList actions)
       : ExecutionCommand("cmd"), actions(std::move(actions)) {}
   void Write(std::string&) const override {}
   bool ReadFromStream(std::istream&) override { return true; }
   void GetActions(ActionList& out) override { out = actions; }
   void GetVms(std::vector<std::string>&) const override {}
   int32_t GetType() const override { return 0; }
   void SetFault(const Ref<Ostra::MethodFault>&) override {}

private:
   ActionList actions;
};

struct SchedulerFixture : ::testing::Test {
   SchedulerFixture() { Ostra::InitTypes(); }

   // Each started action's deadline waits on it.
   CsiTest::ManualWorkItems work;

   Ref<CommandAction> Action(int32_t type, const std::string& vm) {
      return Ref<CommandAction>(new TestAction(type, vm, "op-" + vm));
   }
   void Run(const ActionList& actions) {
      scheduler->ExecuteCommand(Ref<ExecutionCommand>(new ListCommand(actions)));
   }
   std::vector<std::string> TakeStarted() {
      std::vector<std::string> out;
      out.swap(started);
      return out;
   }

   Ref<ExecutionTest::RecordingPlacement> placement{new ExecutionTest::RecordingPlacement};
   std::vector<std::string> started;
   std::vector<std::pair<std::string, int32_t>> reported;
   Ref<VmPlacementActionScheduler> scheduler{new VmPlacementActionScheduler(
       Ref<QorMutex>(new QorMutex("KelExecution", 5, false)), placement,
       [this](const Ref<CommandAction>& action) {
          reported.emplace_back(action->cfgPath, action->abortReason);
       },
       [this](const Ref<CommandAction>& action) { started.push_back(action->cfgPath); })};
};

TEST_F(SchedulerFixture, NothingStartsBeforeALimitIsSet) {
   Ref<CommandAction> a = Action(0, "a");
   Run({a});
   EXPECT_TRUE(TakeStarted().empty());
   scheduler->SetMaxConcurrency(0, 32);
   EXPECT_TRUE(TakeStarted().empty());
   // Removing an action it does not hold changes nothing; the next command's scan starts both.
   scheduler->RemoveAction(Action(0, "unknown"));
   EXPECT_TRUE(TakeStarted().empty());
   Run({Action(0, "b")});
   EXPECT_EQ(TakeStarted(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SchedulerFixture, StrictPrioritiesUnderALimit) {
   placement->priorities = {{"p5a", 5}, {"p5b", 5}, {"p3", 3}};
   scheduler->SetMaxConcurrency(0, 1);
   Ref<CommandAction> p5a = Action(0, "p5a"), p5b = Action(0, "p5b"), p3 = Action(0, "p3");
   Run({p3, p5a, p5b});
   EXPECT_EQ(TakeStarted(), std::vector<std::string>{"p5a"});
   scheduler->RemoveAction(p5a);
   EXPECT_EQ(TakeStarted(), std::vector<std::string>{"p5b"});
   scheduler->RemoveAction(p5b);
   EXPECT_EQ(TakeStarted(), std::vector<std::string>{"p3"});
   EXPECT_TRUE(scheduler->IsActionRunning(0, "p3"));
   EXPECT_FALSE(scheduler->IsActionRunning(0, "p5a"));
}

TEST_F(SchedulerFixture, FirstBlockedActionBlocksTheRestOfItsBucket) {
   placement->priorities = {{"s1", 6}, {"s2", 6}, {"f", 6}};
   scheduler->SetMaxConcurrency(0, 32);
   scheduler->SetMaxConcurrency(1, 1);
   Run({Action(1, "s1"), Action(1, "s2"), Action(0, "f")});
   EXPECT_EQ(TakeStarted(), std::vector<std::string>{"s1"});
}

TEST_F(SchedulerFixture, RefusesDoubledAndDisabledVms) {
   placement->disabled = {"off"};
   scheduler->SetMaxConcurrency(0, 32);
   scheduler->SetMaxConcurrency(1, 1);
   Ref<CommandAction> first = Action(0, "a");
   Ref<CommandAction> twin = Action(0, "a");
   Ref<CommandAction> other = Action(1, "a");
   Ref<CommandAction> off = Action(0, "off");
   Run({first, twin, other, off});
   EXPECT_EQ(TakeStarted(), std::vector<std::string>{"a"});
   EXPECT_EQ(reported,
             (std::vector<std::pair<std::string, int32_t>>{{"a", 3}, {"a", 4}, {"off", 2}}));
   // A refused action is never removed: the held one keeps its slot.
   scheduler->RemoveAction(twin);
   EXPECT_TRUE(scheduler->IsActionRunning(0, "a"));

   // Its retry is admitted under the priority it has (none was given: 0).
   off->Reset();
   scheduler->ExecuteAction(off);
   EXPECT_TRUE(TakeStarted().empty());
   scheduler->RemoveAction(first);
   EXPECT_EQ(TakeStarted(), std::vector<std::string>{"off"});
}

TEST_F(SchedulerFixture, DumpListsEveryBucketSeen) {
   scheduler->SetMaxConcurrency(0, 32);
   placement->priorities = {{"a", 4}};
   Ref<CommandAction> a = Action(0, "a");
   Run({a});
   scheduler->RemoveAction(a);
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   scheduler->Dump(*writer);
   EXPECT_EQ(writer->GetString(), "\t 0 Vms are being scheduled\n"
                                  "\t Priority Bucket 4\n"
                                  "\t\t 0 Running Actions\n"
                                  "\t\t 0 Pending Actions\n");
}

} // namespace
