// The funnel into the fair scheduler.
#include "pelion/system/FairInputQueue.h"

#include "pelion/system/SpinBeforeWait.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Pelion::System {

FairInputQueue::~FairInputQueue() {
   WorkItem* item = head.load();
   if (item == Sleeping()) {
      item = nullptr;
   }
   while (item != nullptr) {
      delete std::exchange(item, item->next);
   }
}

void FairInputQueue::Put(WorkItem* item) {
   WorkItem* old = head.load(std::memory_order_relaxed);
   do {
      item->next = old == Sleeping() ? nullptr : old;
   } while (!head.compare_exchange_weak(old, item));
   count.fetch_add(1, std::memory_order_relaxed);
   if (old == Sleeping()) {
      // The consumer set the mark under the lock and waits there, or is about to.
      NativeMutexLocker hold(lock);
      condition.Signal();
   }
}

bool FairInputQueue::Take(WorkItemBatch& batch) {
   SpinBeforeWait([this] { return head.load(std::memory_order_relaxed) != nullptr; });
   WorkItem* taken = nullptr;
   for (;;) {
      if (!open.load()) {
         return false;
      }
      taken = head.exchange(nullptr);
      if (taken != nullptr) {
         break;
      }
      NativeMutexLocker hold(lock);
      WorkItem* empty = nullptr;
      // Stop clears `open` before it takes the lock, and a producer that finds the mark
      // signals under the lock: neither wake-up is lost.
      if (head.compare_exchange_strong(empty, Sleeping())) {
         while (head.load() == Sleeping() && open.load()) {
            condition.Wait(lock);
         }
         WorkItem* mark = Sleeping();
         head.compare_exchange_strong(mark, nullptr);
      }
   }
   // Newest first in the list: the batch gets them in the order they were put.
   int64_t takenCount = 0;
   for (WorkItem* item = taken; item != nullptr; item = item->next) {
      batch.push_front(item);
      ++takenCount;
   }
   count.fetch_sub(takenCount, std::memory_order_relaxed);
   return true;
}

void FairInputQueue::Stop() {
   open.store(false);
   NativeMutexLocker hold(lock);
   condition.Broadcast();
}

int32_t FairInputQueue::GetSize() {
   return static_cast<int32_t>(std::clamp<int64_t>(count.load(), 0, INT32_MAX));
}

} // namespace Pelion::System
