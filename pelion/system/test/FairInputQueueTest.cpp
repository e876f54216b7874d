// The fair pool's input queue: order, the consumer's sleep and wake-up, and Stop.
#include <gtest/gtest.h>

#include "pelion/system/FairInputQueue.h"
#include "testsupport/Waits.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace Pelion::System::Testing {
namespace {

using namespace KelTest;

// Items tell their producer and number through `stage`, which the queue never reads.
WorkItem* Numbered(int32_t producer, int32_t number) {
   WorkItem* item = new WorkItem(nullptr, {}, "");
   // Producer and number share one integer: producer 3 with number 19999 gives 3019999, and
   // dividing by 1000000 gives back 3 with remainder 19999. This holds only while the number stays
   // below 1000000.
   item->stage = producer * 1000000 + number;
   return item;
}

// Items handed out by Take belong to the caller, so the tests delete them here. Clearing the batch
// keeps the deleted pointers from being used again.
void FreeAll(WorkItemBatch& batch) {
   for (WorkItem* item : batch) {
      delete item;
   }
   batch.clear();
}

TEST(FairInputQueue, ItemsComeOutInTheOrderTheyWerePut) {
   Ref<FairInputQueue> queue = new FairInputQueue();
   for (int32_t i = 0; i < 5; ++i) {
      queue->Put(Numbered(0, i));
   }
   EXPECT_EQ(queue->GetSize(), 5);
   WorkItemBatch batch;
   ASSERT_TRUE(queue->Take(batch));
   ASSERT_EQ(batch.size(), 5u);
   for (int32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(batch[i]->stage, i);
   }
   EXPECT_EQ(queue->GetSize(), 0);
   FreeAll(batch);
}

TEST(FairInputQueue, ASleepingConsumerWakesForAnItemAndForStop) {
   Ref<FairInputQueue> queue = new FairInputQueue();
   std::atomic<int> takes{0};
   std::atomic<bool> lastTake{true};
   std::thread consumer([&] {
      for (;;) {
         WorkItemBatch batch;
         bool took = queue->Take(batch);
         // Stored before takes is raised, so that a test thread which sees the new count also sees
         // the result of that Take.
         lastTake = took;
         FreeAll(batch);
         ++takes;
         if (!took) {
            return;
         }
      }
   });
   // Long enough for the consumer's spin to end, so that it waits on the condition.
   std::this_thread::sleep_for(kMustNotHappen);
   queue->Put(Numbered(0, 0));
   ASSERT_TRUE(WaitUntil([&] { return takes.load() == 1; }));
   EXPECT_TRUE(lastTake.load());
   // Gives the consumer time to go back to sleep inside Take, so that Stop has to wake a waiting
   // thread.
   std::this_thread::sleep_for(kMustNotHappen);
   queue->Stop();
   consumer.join();
   // One Take returned the item and the second returned false because of Stop.
   EXPECT_EQ(takes.load(), 2);
   EXPECT_FALSE(lastTake.load());

   // After Stop an item stays in the queue, which frees it.
   queue->Put(Numbered(0, 1));
   WorkItemBatch batch;
   EXPECT_FALSE(queue->Take(batch));
   EXPECT_TRUE(batch.empty());
}

TEST(FairInputQueue, EveryItemOfManyProducersArrivesOnceInEachProducersOrder) {
   constexpr int32_t kProducers = 4;
   constexpr int32_t kItems = 20000;
   Ref<FairInputQueue> queue = new FairInputQueue();
   std::vector<std::thread> producers;
   for (int32_t p = 0; p < kProducers; ++p) {
      producers.emplace_back([&queue, p] {
         for (int32_t i = 0; i < kItems; ++i) {
            queue->Put(Numbered(p, i));
         }
      });
   }
   // next[p] is the number expected next from producer p. A lost, repeated or reordered item
   // breaks the equality below, while the interleaving of different producers stays free.
   std::vector<int32_t> next(kProducers, 0);
   int32_t received = 0;
   // The loop ends by count, at 4 * 20000 = 80000 items. The queue is not stopped here, so one
   // more Take after the last item would sleep.
   while (received < kProducers * kItems) {
      WorkItemBatch batch;
      ASSERT_TRUE(queue->Take(batch));
      for (WorkItem* item : batch) {
         int32_t producer = item->stage / 1000000;
         ASSERT_EQ(item->stage % 1000000, next[producer]) << "producer " << producer;
         ++next[producer];
         ++received;
      }
      FreeAll(batch);
   }
   for (std::thread& producer : producers) {
      producer.join();
   }
   EXPECT_EQ(queue->GetSize(), 0);
}

} // namespace
} // namespace Pelion::System::Testing
