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
   // Under `lock`: takes the front item; answers whether to start another worker.
   bool TakeReady(WorkItem*& out);

   const Ref<Service::Logger> logger;
   const Functor<void> spawn;
   WorkItemBatch ready;
   // The length of `ready`, for a worker's brief spin before it queues for an item.
   std::atomic<size_t> readyCount{0};
   // Guards everything; `waiterLock` lines up the workers that want an item and is always
   // taken before `lock`.
   NativeMutex lock;
   NativeMutex waiterLock;
   NativeCondition condition;
   bool open = false;
   bool waiting = false;
   std::atomic<int32_t> idle{0};
   uint32_t maxWorkers = 0;
   uint32_t allocated = 0;
   uint64_t dispatched = 0;
};

} // namespace Pelion::System
