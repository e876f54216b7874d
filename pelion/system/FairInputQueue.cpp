// The funnel into the fair scheduler.
#include "pelion/system/FairInputQueue.h"

#include "pelion/system/SpinBeforeWait.h"

namespace Pelion::System {

FairInputQueue::~FairInputQueue() {
   for (WorkItem* item : items) {
      delete item;
   }
}

void FairInputQueue::Put(WorkItem* item) {
   NativeMutexLocker hold(lock);
   items.push_back(item);
   count.store(items.size(), std::memory_order_relaxed);
   if (waiting) {
      condition.Signal();
   }
}

bool FairInputQueue::Take(WorkItemBatch& batch) {
   SpinBeforeWait([this] { return count.load(std::memory_order_relaxed) != 0; });
   NativeMutexLocker hold(lock);
   while (items.empty() && open) {
      waiting = true;
      condition.Wait(lock);
      waiting = false;
   }
   if (!open) {
      return false;
   }
   items.swap(batch);
   count.store(0, std::memory_order_relaxed);
   return true;
}

void FairInputQueue::Stop() {
   NativeMutexLocker hold(lock);
   open = false;
   condition.Broadcast();
}

int32_t FairInputQueue::GetSize() {
   NativeMutexLocker hold(lock);
   return static_cast<int32_t>(items.size());
}

} // namespace Pelion::System
