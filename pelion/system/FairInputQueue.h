// The funnel into the fair scheduler: new items from any thread, finished ones from workers.
#pragma once

#include "pelion/main/ObjectImpl.h"
#include "pelion/system/NativeCondition.h"
#include "pelion/system/NativeMutex.h"
#include "pelion/system/WorkItem.h"

#include <atomic>
#include <cstdint>

namespace Pelion::System {

// Many producers, one consumer (the fair thread). Items left in it when it goes are freed.
class FairInputQueue : public ObjectImpl {
public:
   ~FairInputQueue() override;

   // Ownership passes, also after Stop (the item then stays here).
   void Put(WorkItem* item);
   // Waits for input (spinning briefly first, since a worker hands back its item within
   // microseconds under load), then swaps everything waiting into the empty `batch`. False
   // once stopped; the items then stay here.
   bool Take(WorkItemBatch& batch);
   // Wakes the consumer for good.
   void Stop();
   int32_t GetSize();

private:
   NativeMutex lock;
   NativeCondition condition;
   WorkItemBatch items;
   // The length of `items`, for the consumer's brief spin before it sleeps.
   alignas(64) std::atomic<size_t> count{0};
   bool open = true;
   bool waiting = false;
};

} // namespace Pelion::System
