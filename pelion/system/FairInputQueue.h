// The funnel into the fair scheduler: new items from any thread, finished ones from workers.
#pragma once

#include "pelion/core/NativeCondition.h"
#include "pelion/core/NativeMutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/WorkItem.h"

#include <atomic>
#include <cstdint>

namespace Pelion::System {

// Many producers, one consumer (the fair thread). Items left in it when it goes are freed.
// A Put is one compare-and-swap on the list's head, with no lock, so that neither posters nor
// workers handing back an item ever queue behind each other or behind the consumer; the mutex
// and the condition serve only the consumer's sleep.
class FairInputQueue : public ObjectImpl {
public:
   ~FairInputQueue() override;

   // Ownership passes, also after Stop (the item then stays here).
   void Put(WorkItem* item);
   // Waits for input (spinning briefly first, since a worker hands back its item within
   // microseconds under load), then moves everything waiting into the empty `batch`, in the
   // order it was put. False once stopped; the items then stay here.
   bool Take(WorkItemBatch& batch);
   // Wakes the consumer for good.
   void Stop();
   // For the statistics: may lag behind concurrent puts and takes.
   int32_t GetSize();

private:
   // The head while the consumer sleeps on an empty queue: a producer that replaces it wakes
   // the consumer.
   static WorkItem* Sleeping() { return reinterpret_cast<WorkItem*>(uintptr_t{1}); }

   // The waiting items, newest first, linked through WorkItem::next; null when empty.
   alignas(64) std::atomic<WorkItem*> head{nullptr};
   // Puts minus takes; on a line of its own, off the consumer's way to the head.
   alignas(64) std::atomic<int64_t> count{0};
   alignas(64) NativeMutex lock;
   NativeCondition condition;
   std::atomic<bool> open{true};
};

} // namespace Pelion::System
