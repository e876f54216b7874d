// Hands scheduled items of the fair pool to its worker threads, starting more workers when
// most of them are busy.
#pragma once

#include "pelion/main/Functor.h"
#include "pelion/main/Logger.h"
#include "pelion/main/Ref.h"
#include "pelion/system/NativeCondition.h"
#include "pelion/system/NativeMutex.h"
#include "pelion/system/WorkItem.h"

#include <atomic>
#include <cstdint>

namespace Pelion::System {

// Workers are never retired: the admitted count only grows, up to the maximum. Closed until
// the first worker is admitted; Stop closes it and releases every waiting worker. Owned by the
// pool; items still ready when it goes are freed.
class FairWorkerAllocator {
public:
   struct Stats {
      int32_t idle = 0;
      int32_t ready = 0;
      uint32_t allocated = 0;
      uint64_t dispatched = 0;
   };

   // `spawn` starts one worker thread; it is called without the allocator's locks.
   FairWorkerAllocator(Service::Logger* logger, Functor<void> spawn);
   FairWorkerAllocator(const FairWorkerAllocator&) = delete;
   FairWorkerAllocator& operator=(const FairWorkerAllocator&) = delete;
   ~FairWorkerAllocator();

   // Admits one more worker below the maximum (the caller then runs as one).
   bool TryAllocate();
   // Admits one and starts its thread.
   void SpawnWorker();
   // Waits for an item; false once stopped. One worker at a time waits on the condition,
   // the others queue behind it, so one signal per batch suffices; a worker that finds an
   // item ready takes it at once.
   bool GetNext(WorkItem*& out);
   // Appends the batch to the ready items, leaving it empty.
   void Dispatch(WorkItemBatch& batch);
   // InvalidArgumentException when `maxWorkers` would shrink.
   void SetMaxWorkers(int32_t maxWorkers);
   void Stop();
   Stats GetStats();
   // Workers inside GetNext; read without a lock.
   int32_t GetIdle() const { return idle.load(std::memory_order_relaxed); }

private:
   // Claims one ready item for the caller, who then takes it under the lock; false when
   // every ready item is claimed already.
   bool ClaimReady();
   // Under `lock`, with a claim: takes the front item; answers whether to start another
   // worker.
   bool TakeReady(WorkItem*& out);

   const Ref<Service::Logger> logger;
   const Functor<void> spawn;
   WorkItemBatch ready;
   // The ready items no worker has claimed yet, for a worker's brief spin before it queues
   // for one. On a line of its own, so that the spinners' reads do not slow down the lock's
   // owners.
   alignas(64) std::atomic<size_t> unclaimed{0};
   // Guards everything; `waiterLock` lines up the workers that want an item and is always
   // taken before `lock`.
   alignas(64) NativeMutex lock;
   NativeMutex waiterLock;
   NativeCondition condition;
   bool open = false;
   bool waiting = false;
   alignas(64) std::atomic<int32_t> idle{0};
   // Workers in their spin that have not yet looked at `ready` under the lock; lowered only
   // under it.
   std::atomic<int32_t> spinning{0};
   uint32_t maxWorkers = 0;
   uint32_t allocated = 0;
   uint64_t dispatched = 0;
};

} // namespace Pelion::System
