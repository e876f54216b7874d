// Hands scheduled items of the fair pool to its worker threads.
#include "pelion/system/FairWorkerAllocator.h"

#include "pelion/main/Exception.h"
#include "pelion/main/Formatter.h"
#include "pelion/main/Log.h"
#include "pelion/system/SpinBeforeWait.h"

#include <exception>
#include <utility>

namespace Pelion::System {

using namespace Service;

FairWorkerAllocator::FairWorkerAllocator(Logger* logger, Functor<void> spawn)
    : logger(logger), spawn(std::move(spawn)) {}

FairWorkerAllocator::~FairWorkerAllocator() {
   for (WorkItem* item : ready) {
      delete item;
   }
}

bool FairWorkerAllocator::TryAllocate() {
   NativeMutexLocker hold(lock);
   if (allocated >= maxWorkers) {
      return false;
   }
   open = true;
   ++allocated;
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Registered foreign worker - allocated: %1, idle: %2", allocated,
          idle.load());
   }
   return true;
}

void FairWorkerAllocator::SpawnWorker() {
   if (TryAllocate()) {
      spawn();
   }
}

bool FairWorkerAllocator::GetNext(WorkItem*& out) {
   idle.fetch_add(1);
   bool spawnOne = false;
   bool taken = false;
   bool claimed = false;
   spinning.fetch_add(1, std::memory_order_relaxed);
   // Only the spinner that claims an item stops, so the others do not all rush at the lock.
   // A claimer no longer counts as one that will claim.
   SpinBeforeWait([this, &claimed] {
      claimed = ClaimReady();
      if (claimed) {
         spinning.fetch_sub(1, std::memory_order_relaxed);
      }
      return claimed;
   });
   {
      // A ready item is taken without lining up behind the sleeping worker, which would
      // otherwise have to be woken to pass it on. A worker without a claim tries once more
      // and stops counting as a spinner under the lock, so that Dispatch sees either its
      // count or the outcome of that last try.
      NativeMutexLocker hold(lock);
      if (!claimed) {
         claimed = ClaimReady();
         spinning.fetch_sub(1, std::memory_order_relaxed);
      }
      if (open && claimed) {
         spawnOne = TakeReady(out);
         taken = true;
      }
   }
   if (!taken) {
      NativeMutexLocker inLine(waiterLock);
      NativeMutexLocker hold(lock);
      while (open && !ClaimReady()) {
         waiting = true;
         condition.Wait(lock);
         waiting = false;
      }
      if (!open) {
         idle.fetch_sub(1);
         return false;
      }
      spawnOne = TakeReady(out);
   }
   if (spawnOne) {
      // The item in hand still runs on this worker.
      try {
         spawn();
      } catch (const std::exception& e) {
         if (logger->level >= kLogWarning) {
            Log(logger.Get(), kLogWarning, "Failed to start a worker: %1", e);
         }
      }
   }
   return true;
}

bool FairWorkerAllocator::ClaimReady() {
   size_t left = unclaimed.load(std::memory_order_relaxed);
   while (left != 0) {
      if (unclaimed.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
         return true;
      }
   }
   return false;
}

bool FairWorkerAllocator::TakeReady(WorkItem*& out) {
   int32_t stillIdle = idle.fetch_sub(1) - 1;
   out = ready.front();
   ready.pop_front();
   ++dispatched;
   // Most workers busy: start another before the rest run out.
   uint32_t busy = allocated - static_cast<uint32_t>(stillIdle);
   if (allocated >= maxWorkers || busy <= allocated / 2 + allocated / 4) {
      return false;
   }
   ++allocated;
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Spawning additional worker - allocated: %1, idle: %2", allocated,
          stillIdle);
   }
   return true;
}

void FairWorkerAllocator::Dispatch(WorkItemBatch& batch) {
   const size_t count = batch.size();
   NativeMutexLocker hold(lock);
   if (ready.empty()) {
      ready.swap(batch);
   } else {
      for (WorkItem* item : batch) {
         ready.push_back(item);
      }
      batch.clear();
   }
   unclaimed.fetch_add(count, std::memory_order_relaxed);
   // Spinning workers look once more under the lock, and each takes an item: the sleeper is
   // woken only for items they leave. Under load that spares the fair thread a system call
   // per batch, the slowest step of its loop.
   if (waiting && unclaimed.load(std::memory_order_relaxed) >
                      static_cast<size_t>(spinning.load(std::memory_order_relaxed))) {
      condition.Signal();
   }
}

void FairWorkerAllocator::SetMaxWorkers(int32_t requested) {
   NativeMutexLocker hold(lock);
   if (int64_t{requested} < int64_t{maxWorkers}) {
      throw InvalidArgumentException(
          FormatString("Thread pool shrinking not supported: requested max threads %1; current: %2",
                       requested, maxWorkers));
   }
   maxWorkers = static_cast<uint32_t>(requested);
}

void FairWorkerAllocator::Stop() {
   NativeMutexLocker hold(lock);
   open = false;
   condition.Broadcast();
}

FairWorkerAllocator::Stats FairWorkerAllocator::GetStats() {
   NativeMutexLocker hold(lock);
   return {idle.load(), static_cast<int32_t>(ready.size()), allocated, dispatched};
}

} // namespace Pelion::System
