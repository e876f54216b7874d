// The worker allocator with real waiting threads.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/Logger.h"
#include "pelion/system/FairWorkerAllocator.h"
#include "testsupport/Waits.h"

#include <atomic>
#include <thread>
#include <vector>

namespace Pelion::System::Testing {
namespace {

using namespace KelTest;

TEST(FairWorkerAllocator, StopReleasesEveryWaitingWorkerAndNothingRunsAfterIt) {
   std::atomic<int> spawned{0};
   // The callback only counts requests for a new worker and starts no thread; the test supplies
   // the workers itself.
   FairWorkerAllocator allocator(Service::GetDefaultLogger(), [&spawned] { ++spawned; });
   allocator.SetMaxWorkers(3);
   std::atomic<int> refused{0};
   std::vector<std::thread> workers;
   for (int i = 0; i < 3; ++i) {
      // A worker is counted against the maximum before its thread asks for work. Three calls use
      // up the maximum of 3, which is why the fourth one below is refused.
      ASSERT_TRUE(allocator.TryAllocate());
      workers.emplace_back([&] {
         WorkItem* item = nullptr;
         if (!allocator.GetNext(item)) {
            ++refused;
         }
      });
   }
   EXPECT_FALSE(allocator.TryAllocate());
   // Stop must meet workers that already sleep in GetNext, not threads that have yet to reach it,
   // hence the wait for three idle ones.
   ASSERT_TRUE(WaitUntil([&] { return allocator.GetIdle() == 3; }));
   allocator.Stop();
   for (std::thread& worker : workers) {
      worker.join();
   }
   // Nothing was dispatched before Stop, so each of the three GetNext calls has to return false.
   EXPECT_EQ(refused.load(), 3);

   WorkItemBatch late{new WorkItem(nullptr, {}, ""), new WorkItem(nullptr, {}, "")};
   allocator.Dispatch(late);
   WorkItem* item = nullptr;
   EXPECT_FALSE(allocator.GetNext(item));
   FairWorkerAllocator::Stats stats = allocator.GetStats();
   // Dispatch after Stop still accepts the items, and they stay ready. The dispatched count covers
   // items that GetNext has handed out, not those passed to Dispatch, so it remains 0.
   EXPECT_EQ(stats.ready, 2);
   EXPECT_EQ(stats.dispatched, 0u);
   EXPECT_EQ(spawned.load(), 0);
}

TEST(FairWorkerAllocator, BusyWorkersStartAnotherUpToTheMaximum) {
   std::atomic<int> spawned{0};
   FairWorkerAllocator allocator(Service::GetDefaultLogger(), [&spawned] { ++spawned; });
   allocator.SetMaxWorkers(2);
   ASSERT_TRUE(allocator.TryAllocate());
   WorkItemBatch batch{new WorkItem(nullptr, {}, ""), new WorkItem(nullptr, {}, "")};
   allocator.Dispatch(batch);
   // Dispatch takes the items over and empties the caller's batch.
   EXPECT_TRUE(batch.empty());
   // The only worker is busy once it holds an item: a second one is started, and no third.
   WorkItem* first = nullptr;
   WorkItem* second = nullptr;
   // One thread plays both workers. Neither call waits, because two items are ready.
   ASSERT_TRUE(allocator.GetNext(first));
   ASSERT_TRUE(allocator.GetNext(second));
   EXPECT_EQ(spawned.load(), 1);
   // The test called TryAllocate once and its callback allocates nothing, so the allocator itself
   // counted the second worker when it asked for it.
   EXPECT_EQ(allocator.GetStats().allocated, 2u);
   EXPECT_EQ(allocator.GetStats().dispatched, 2u);
   delete first;
   delete second;
}

// The first item of a batch that reaches an empty allocator is handed over without the lock;
// it still leaves first, and a Stop keeps it from running like every other ready item.
TEST(FairWorkerAllocator, ItemsLeaveInDispatchOrderAndNoneAfterStop) {
   FairWorkerAllocator allocator(Service::GetDefaultLogger(), [] {});
   allocator.SetMaxWorkers(8);
   ASSERT_TRUE(allocator.TryAllocate());
   WorkItem* items[3] = {new WorkItem(nullptr, {}, ""), new WorkItem(nullptr, {}, ""),
                         new WorkItem(nullptr, {}, "")};
   WorkItemBatch first{items[0], items[1]};
   allocator.Dispatch(first);
   WorkItemBatch second{items[2]};
   allocator.Dispatch(second);
   // The count includes the item handed over without the lock: two from the first batch and one
   // from the second.
   EXPECT_EQ(allocator.GetStats().ready, 3);
   for (WorkItem* expected : items) {
      WorkItem* item = nullptr;
      ASSERT_TRUE(allocator.GetNext(item));
      EXPECT_EQ(item, expected);
      delete item;
   }

   // The three GetNext calls above emptied the allocator, so the first of these items again takes
   // the path without the lock. Stop has to hold it back as well: both items stay ready and
   // dispatched stays at 3.
   WorkItemBatch late{new WorkItem(nullptr, {}, ""), new WorkItem(nullptr, {}, "")};
   allocator.Dispatch(late);
   allocator.Stop();
   WorkItem* item = nullptr;
   EXPECT_FALSE(allocator.GetNext(item));
   EXPECT_EQ(allocator.GetStats().ready, 2);
   EXPECT_EQ(allocator.GetStats().dispatched, 3u);
}

TEST(FairWorkerAllocator, TheMaximumNeverShrinks) {
   FairWorkerAllocator allocator(Service::GetDefaultLogger(), [] {});
   allocator.SetMaxWorkers(13);
   try {
      allocator.SetMaxWorkers(12);
      ADD_FAILURE() << "shrunk";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : Thread pool shrinking not supported: requested "
                             "max threads 12; current: 13");
   }
   // Setting the current value again is accepted; only a smaller one is refused.
   allocator.SetMaxWorkers(13);
}

} // namespace
} // namespace Pelion::System::Testing
