// The fair scheduler on batches, without threads: reservations, caps, weights, serial order.
#include <gtest/gtest.h>

#include "pelion/system/FairScheduler.h"
#include "pelion/system/WorkQueueImpl.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Pelion::System {
namespace {

constexpr int32_t kRatio = 9;
constexpr int32_t kLimit = 13;

// Drives a scheduler the way the fair thread does: every batch through Run, the output taken
// as started. Items are freed by the scheduler once completed, or here at the end.
class Scheduling {
public:
   explicit Scheduling(int32_t limit = kLimit, int32_t ratio = kRatio)
       : scheduler(new FairScheduler(ratio)) {
      scheduler->SetLimit(limit);
   }
   ~Scheduling() {
      for (WorkItem* item : running) {
         delete item;
      }
      for (const Ref<WorkQueueImpl>& queue : queues) {
         queue->DropBacklog();
      }
   }

   WorkQueueImpl* Queue(const std::string& name, int32_t priority, int32_t weight = 1,
                        bool serial = false) {
      Ref<PriorityInfo> level;
      scheduler->GetPriorityInfo(priority, level);
      WorkQueueSpec spec;
      spec.name = name;
      spec.priority = priority;
      spec.itemWeight = weight;
      queues.push_back(new WorkQueueImpl(spec, serial, nullptr, nullptr, level.Get(), nullptr));
      return queues.back().Get();
   }
   // Submits `count` new items in one batch; answers how many started.
   int Submit(WorkQueueImpl* queue, int count = 1) {
      WorkItemBatch input;
      for (int i = 0; i < count; ++i) {
         input.push_back(new WorkItem(queue, {}, std::to_string(nextId++)));
      }
      return Run(input);
   }
   // Returns a running item (the oldest by default); answers how many started then.
   int Complete(WorkItem* item) {
      running.erase(std::find(running.begin(), running.end(), item));
      item->stage = WorkItem::kRan;
      WorkItemBatch input{item};
      return Run(input);
   }
   int CompleteOldest() { return Complete(running.front()); }
   // A notice of the worker running `item` (which stays running); answers how many started.
   int Notice(WorkItem* item, WorkItem::Stage stage) {
      auto* notice = new WorkItem(item->queue.Get(), {}, "");
      notice->stage = stage;
      WorkItemBatch input{notice};
      return Run(input);
   }
   WorkItem* RunningOf(WorkQueueImpl* queue) {
      auto found = std::find_if(running.begin(), running.end(),
                                [queue](WorkItem* item) { return item->queue.Get() == queue; });
      return found == running.end() ? nullptr : *found;
   }
   int CountRunning(WorkQueueImpl* queue) {
      return static_cast<int>(
          std::count_if(running.begin(), running.end(),
                        [queue](WorkItem* item) { return item->queue.Get() == queue; }));
   }
   WorkQueueImpl::Stats StatsOf(WorkQueueImpl* queue) {
      WorkQueueImpl::Stats stats;
      queue->FillStats(stats);
      return stats;
   }

   Ref<FairScheduler> scheduler;
   std::vector<WorkItem*> running;
   std::vector<std::string> started;

private:
   int Run(WorkItemBatch& input) {
      WorkItemBatch output;
      scheduler->Run(input, output);
      for (WorkItem* item : output) {
         running.push_back(item);
         started.push_back(item->opId);
      }
      return static_cast<int>(output.size());
   }

   std::vector<Ref<WorkQueueImpl>> queues;
   int nextId = 0;
};

// With ratio 9 and limit 13, a flood on one level may fill every thread but the ones its
// reserve keeps: one per existing level above it (the highest excepted) plus one per full
// window of nine items running at it or at those levels.
struct CapCase {
   const char* name;
   std::vector<int32_t> levels;
   int32_t flooded;
   int cap;
};
const CapCase kCaps[] = {
    {"one level", {16}, 16, 13},
    {"the highest level ignores the others", {4, 8, 16}, 4, 13},
    {"long tasks below the I/O completions", {4, 16}, 16, 11},
    {"long tasks below both default levels", {4, 8, 16}, 16, 10},
    {"the middle default level", {4, 8, 16}, 8, 11},
    {"a level below unused ones", {8, 16, 20}, 20, 10},
};

TEST(FairScheduler, AFloodRunsUpToItsLevelsCap) {
   for (const CapCase& c : kCaps) {
      SCOPED_TRACE(c.name);
      Scheduling s;
      WorkQueueImpl* flooded = nullptr;
      for (int32_t level : c.levels) {
         WorkQueueImpl* queue = s.Queue("q" + std::to_string(level), level);
         if (level == c.flooded) {
            flooded = queue;
         }
      }
      EXPECT_EQ(s.Submit(flooded, 40), c.cap);
      // One completion frees one slot for the next waiting item, and no more.
      EXPECT_EQ(s.CompleteOldest(), 1);
      EXPECT_EQ(s.CountRunning(flooded), c.cap);
      EXPECT_EQ(s.StatsOf(flooded).queueSize, 40 - c.cap - 1);
   }
}

TEST(FairScheduler, HigherLevelsStartThroughTheReservedThreads) {
   Scheduling s;
   WorkQueueImpl* completions = s.Queue("completions", 4);
   WorkQueueImpl* io = s.Queue("io", 8);
   WorkQueueImpl* tasks = s.Queue("tasks", 16);
   ASSERT_EQ(s.Submit(tasks, 30), 10);
   // Level 8 keeps one thread for level 4 and may take the others; level 4 takes the last.
   EXPECT_EQ(s.Submit(io, 3), 2);
   EXPECT_EQ(s.Submit(completions, 2), 1);
   // Every thread is busy now; a freed one goes to the highest level waiting.
   EXPECT_EQ(s.Complete(s.RunningOf(tasks)), 1);
   EXPECT_EQ(s.CountRunning(completions), 2);
   EXPECT_EQ(s.CountRunning(io), 2);
   EXPECT_EQ(s.CountRunning(tasks), 9);
}

TEST(FairScheduler, ReservesShrinkAgainAsWindowsEmpty) {
   Scheduling s;
   s.Queue("completions", 4);
   WorkQueueImpl* tasks = s.Queue("tasks", 16);
   ASSERT_EQ(s.Submit(tasks, 11), 11);
   // Draining below nine running gives the second reserved thread back.
   for (int i = 0; i < 3; ++i) {
      s.Complete(s.RunningOf(tasks));
   }
   EXPECT_EQ(s.CountRunning(tasks), 8);
   EXPECT_EQ(s.Submit(tasks, 10), 3);
}

TEST(FairScheduler, ABlockedItemLendsItsSlotUntilItsWaitEnds) {
   Scheduling s;
   WorkQueueImpl* tasks = s.Queue("tasks", 16);
   ASSERT_EQ(s.Submit(tasks, 20), kLimit);
   WorkItem* blocked = s.RunningOf(tasks);
   EXPECT_EQ(s.Notice(blocked, WorkItem::kBlocked), 1);
   // Running again, it holds a slot once more: one over the limit until two complete.
   EXPECT_EQ(s.Notice(blocked, WorkItem::kResumed), 0);
   EXPECT_EQ(s.Complete(blocked), 0);
   EXPECT_EQ(s.CompleteOldest(), 1);

   // A serial queue's next item still waits for its blocked one.
   Scheduling t;
   WorkQueueImpl* serial = t.Queue("serial", 16, 1, true);
   ASSERT_EQ(t.Submit(serial, 2), 1);
   EXPECT_EQ(t.Notice(t.RunningOf(serial), WorkItem::kBlocked), 0);
}

TEST(FairScheduler, TheLeastLoadedQueueOfALevelIsServedNext) {
   Scheduling s(8);
   WorkQueueImpl* light = s.Queue("light", 16, 1);
   WorkQueueImpl* heavy = s.Queue("heavy", 16, 3);
   for (int i = 0; i < 30; ++i) {
      s.Submit(light);
      s.Submit(heavy);
   }
   // Both backlogs stay long: the light queue has 30 items and starts at most 24 here.
   for (int i = 0; i < 20; ++i) {
      s.CompleteOldest();
   }
   // Equal loads: six items of weight 1 against two of weight 3.
   EXPECT_EQ(s.CountRunning(light), 6);
   EXPECT_EQ(s.CountRunning(heavy), 2);
}

TEST(FairScheduler, ASerialQueueRunsOneItemAtATimeInArrivalOrder) {
   Scheduling s;
   WorkQueueImpl* serial = s.Queue("serial", 16, 1, true);
   WorkQueueImpl* other = s.Queue("other", 16);
   EXPECT_EQ(s.Submit(serial, 3), 1);
   // While its item runs the queue is not servable, and others of its level still run.
   EXPECT_TRUE(serial->hook == serial->GetLevel()->NotInSet());
   EXPECT_EQ(s.Submit(other, 3), 3);
   EXPECT_EQ(s.Complete(s.RunningOf(serial)), 1);
   EXPECT_EQ(s.Complete(s.RunningOf(serial)), 1);
   EXPECT_EQ(s.Complete(s.RunningOf(serial)), 0);
   EXPECT_EQ((std::vector<std::string>{"0", "3", "4", "5", "1", "2"}), s.started);
}

TEST(FairScheduler, AFairQueueRunsItsItemsAtOnce) {
   Scheduling s;
   WorkQueueImpl* fair = s.Queue("fair", 16);
   EXPECT_EQ(s.Submit(fair, 3), 3);
   EXPECT_EQ(s.StatsOf(fair).currentConcurrency, 3);
}

TEST(FairScheduler, AWaitingIdleQueueShowsNoConcurrency) {
   Scheduling s(1);
   WorkQueueImpl* first = s.Queue("first", 16);
   WorkQueueImpl* second = s.Queue("second", 16, 2);
   ASSERT_EQ(s.Submit(first), 1);
   ASSERT_EQ(s.Submit(second), 0);
   EXPECT_EQ(second->load, -1);
   EXPECT_EQ(s.StatsOf(second).currentConcurrency, 0);
   EXPECT_EQ(s.CompleteOldest(), 1);
   EXPECT_EQ(second->load, 2);
   EXPECT_EQ(first->load, 0);
}

TEST(FairScheduler, ExecutionCountRestartsWhenTheBacklogDrains) {
   Scheduling s(1);
   WorkQueueImpl* queue = s.Queue("queue", 16);
   ASSERT_EQ(s.Submit(queue, 6), 1);
   while (!s.running.empty()) {
      s.CompleteOldest();
   }
   WorkQueueImpl::Stats stats = s.StatsOf(queue);
   EXPECT_EQ(stats.queueSize, 0);
   EXPECT_EQ(stats.executionCount, 1);
   EXPECT_EQ(stats.totalExecutionCount, 6);
}

TEST(FairScheduler, LevelsAreCountedOnceEach) {
   Scheduling s;
   s.Queue("a", 16);
   s.Queue("b", 16);
   s.Queue("c", 3);
   EXPECT_EQ(s.scheduler->GetLevelCount(), 2);
}

} // namespace
} // namespace Pelion::System
