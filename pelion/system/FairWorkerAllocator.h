// Hands scheduled items of the fair pool to its worker threads, starting more workers when
// most of them are busy.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Logger.h"
#include "pelion/core/NativeCondition.h"
#include "pelion/core/NativeMutex.h"
#include "pelion/core/Ref.h"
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
   // The most workers; read without a lock, and it never shrinks.
   int32_t GetMaxWorkers() const {
      return static_cast<int32_t>(maxWorkers.load(std::memory_order_relaxed));
   }

private:
   // Claims one ready item for the caller, who then takes it; false when every ready item is
   // claimed already.
   bool ClaimReady();
   // With a claim: takes the item in `handoff`, without the lock; false when another
   // claimer took it first (a ready one is then left for this claim).
   bool TakeHandoff(WorkItem*& out);
   // Under `lock`, with a claim: takes the front item.
   void TakeReady(WorkItem*& out);
   // After an item was taken: one idle worker fewer, one item more handed out; answers
   // whether to start another worker (then admitted already).
   bool CountTaken();

   const Ref<Service::Logger> logger;
   const Functor<void> spawn;
   // Ready items after the one in `handoff`, oldest first.
   WorkItemBatch ready;
   // The oldest ready item when a batch arrives at an empty allocator, so that the worker
   // that claims it takes it without the lock: the usual case under load, where a batch is
   // one item for one spinning worker. Beside it, the ready items no worker has claimed yet
   // (the one in `handoff` included), for a worker's brief spin before it queues for one.
   // Both on a line of their own, which the fair thread writes once per batch and the
   // claimer reads once.
   alignas(64) std::atomic<WorkItem*> handoff{nullptr};
   std::atomic<size_t> unclaimed{0};
   // Guards everything else; `waiterLock` lines up the workers that want an item and is
   // always taken before `lock`.
   alignas(64) NativeMutex lock;
   NativeMutex waiterLock;
   NativeCondition condition;
   bool open = false;
   bool waiting = false;
   alignas(64) std::atomic<int32_t> idle{0};
   // Workers in their spin that have not yet looked at `ready` under the lock; lowered only
   // under it.
   std::atomic<int32_t> spinning{0};
   // Changed under the lock; read without it by a worker deciding whether to start another.
   std::atomic<uint32_t> maxWorkers{0};
   std::atomic<uint32_t> allocated{0};
   std::atomic<uint64_t> dispatched{0};
};

} // namespace Pelion::System
