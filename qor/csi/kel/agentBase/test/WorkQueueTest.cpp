// The agent's work queue: its profiling switch from the configuration and its state dump.
#include "qor/csi/kel/agentBase/WorkQueue.h"

#include "pelion/core/StringWriter.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/common/test/StringConfig.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Pelion::Ref;

// TestQueue makes public the queue members that the tests call directly, and DumpOf turns a dump
// into a string for comparison. The first two tests check the profiling switch after Start and the
// dump before and after it. The last runs in a child process, where two items wait at a gate while
// the dump is taken, and hands its result back through Report.
class TestQueue : public Csi::WorkQueue {
public:
   using Csi::WorkQueue::GetProfiling;
   using Csi::WorkQueue::SetProfiling;
   using Csi::WorkQueue::WaitIdle;
   using Csi::WorkQueue::WorkQueue;
};

std::string DumpOf(TestQueue& queue, int32_t indent) {
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   queue.Dump(*writer, indent);
   return writer->GetString();
}

// An absent setting keeps the queue's own switch.
TEST(CsiWorkQueue, StartTakesTheProfilingSwitchFromTheConfiguration) {
   // `before` is the switch as set by hand and `after` is what Start must leave. The last case
   // shows that white space around the value does not matter.
   const struct {
      std::optional<std::string> setting;
      bool before;
      bool after;
   } cases[] = {
       {std::nullopt, false, false}, {std::nullopt, true, true}, {"true", false, true},
       {"false", true, false},       {" true\n", false, true},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.setting.value_or("(absent)") + (c.before ? " on" : " off"));
      QorTest::StringConfig config(
          c.setting ? "<kel><profile><enabled>" + *c.setting + "</enabled></profile></kel>" : "");
      Ref<TestQueue> queue(new TestQueue("profiled", 2));
      queue->SetProfiling(c.before);
      EXPECT_TRUE(queue->Start(false));
      EXPECT_EQ(queue->GetProfiling(), c.after);
   }
}

TEST(CsiWorkQueue, DumpWritesTheFourFieldsWithTheirIndent) {
   QorTest::StringConfig config("");
   Ref<TestQueue> queue(new TestQueue("dumped", 2));
   // Enqueued before Start, so both items wait: no workers and 2 items in the dump.
   queue->Enqueue([] {});
   queue->Enqueue([] {});
   EXPECT_EQ(DumpOf(*queue, 3), "   _numThreads = 0\n"
                                "   _started       = false\n"
                                "   _postHook      = empty functor\n"
                                "   _items.size()  = 2\n");
   // Started with keepPending false, the queue no longer holds the two waiting items, and no
   // worker runs.
   queue->Start(false);
   EXPECT_EQ(DumpOf(*queue, 0), "_numThreads = 0\n"
                                "_started       = true\n"
                                "_postHook      = empty functor\n"
                                "_items.size()  = 0\n");
}

// "_numThreads" shows the workers running, not the queue's limit.
TEST(CsiWorkQueue, DumpCountsTheRunningWorkers) {
   QorTest::ChildResult child = QorTest::RunInApp([] {
      QorTest::Events started;
      KelTest::ThreadTestFlag gate;
      // The limit of 4 differs from the 2 items, so a dump that printed the limit would fail the
      // check.
      Ref<TestQueue> queue(new TestQueue("busy", 4));
      queue->Start(false);
      for (int i = 0; i < 2; ++i) {
         queue->Enqueue([&] {
            started.Add("item");
            gate.WaitFor();
         });
      }
      started.WaitForNth(1);
      // Taken while the items are held at the gate, so the worker count cannot drop before it is
      // read.
      const std::string busy = DumpOf(*queue, 0);
      gate.Raise();
      // The items use `started` and `gate` by reference, so they have to finish before this scope
      // ends.
      queue->WaitIdle(10000);
      // Only the first line, the worker count, is reported.
      QorTest::Report("busy", busy.substr(0, busy.find('\n')));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_TRUE(QorTest::Reported(child, "busy", "_numThreads = 2")) << child.output;
}

} // namespace
