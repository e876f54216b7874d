// Hands scheduled items of the fair pool to its worker threads.
#include "pelion/system/FairWorkerAllocator.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/system/SpinBeforeWait.h"

#include <exception>
#include <utility>

namespace Pelion::System {

using namespace Service;

FairWorkerAllocator::FairWorkerAllocator(Logger* logger, Functor<void> spawn)
    : logger(logger), spawn(std::move(spawn)) {}

FairWorkerAllocator::~FairWorkerAllocator() {
   delete handoff.load();
   for (WorkItem* item : ready) {
      delete item;
   }
}

bool FairWorkerAllocator::TryAllocate() {
   NativeMutexLocker hold(lock);
   if (allocated.load(std::memory_order_relaxed) >= maxWorkers.load(std::memory_order_relaxed)) {
      return false;
   }
   open = true;
   uint32_t admitted = allocated.load(std::memory_order_relaxed) + 1;
   allocated.store(admitted, std::memory_order_relaxed);
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Registered foreign worker - allocated: %1, idle: %2", admitted,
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
   if (claimed) {
      taken = TakeHandoff(out);
   }
   if (!taken) {
      // A ready item is taken without lining up behind the sleeping worker, which would
      // otherwise have to be woken to pass it on. A worker without a claim tries once more
      // and stops counting as a spinner under the lock, so that Dispatch sees either its
      // count or the outcome of that last try.
      SpinningLocker hold(lock);
      if (!claimed) {
         claimed = ClaimReady();
         spinning.fetch_sub(1, std::memory_order_relaxed);
      }
      if (open && claimed) {
         if (!TakeHandoff(out)) {
            TakeReady(out);
         }
         taken = true;
      }
   }
   if (!taken) {
      NativeMutexLocker inLine(waiterLock);
      SpinningLocker hold(lock);
      while (open && !ClaimReady()) {
         waiting = true;
         condition.Wait(lock);
         waiting = false;
      }
      if (!open) {
         idle.fetch_sub(1);
         return false;
      }
      if (!TakeHandoff(out)) {
         TakeReady(out);
      }
   }
   if (CountTaken()) {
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
      if (unclaimed.compare_exchange_weak(left, left - 1, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
         return true;
      }
   }
   return false;
}

bool FairWorkerAllocator::TakeHandoff(WorkItem*& out) {
   if (handoff.load(std::memory_order_relaxed) == nullptr) {
      return false;
   }
   out = handoff.exchange(nullptr, std::memory_order_acquire);
   return out != nullptr;
}

void FairWorkerAllocator::TakeReady(WorkItem*& out) {
   out = ready.front();
   ready.pop_front();
}

bool FairWorkerAllocator::CountTaken() {
   int32_t stillIdle = idle.fetch_sub(1) - 1;
   dispatched.fetch_add(1, std::memory_order_relaxed);
   // Most workers busy: start another before the rest run out. Decided again under the lock,
   // where the count of workers changes.
   auto mostBusy = [this, stillIdle] {
      uint32_t admitted = allocated.load(std::memory_order_relaxed);
      uint32_t busy = admitted - static_cast<uint32_t>(stillIdle);
      return admitted < maxWorkers.load(std::memory_order_relaxed) &&
             busy > admitted / 2 + admitted / 4;
   };
   if (!mostBusy()) {
      return false;
   }
   NativeMutexLocker hold(lock);
   if (!mostBusy()) {
      return false;
   }
   uint32_t admitted = allocated.load(std::memory_order_relaxed) + 1;
   allocated.store(admitted, std::memory_order_relaxed);
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Spawning additional worker - allocated: %1, idle: %2", admitted,
          stillIdle);
   }
   return true;
}

void FairWorkerAllocator::Dispatch(WorkItemBatch& batch) {
   const size_t count = batch.size();
   if (count == 0) {
      return;
   }
   SpinningLocker hold(lock);
   // Only at an empty allocator, so that items still leave in the order they came. A
   // stopped allocator keeps what it gets in `ready`, where nobody takes it.
   if (open && ready.empty() && handoff.load(std::memory_order_relaxed) == nullptr) {
      handoff.store(batch.front(), std::memory_order_release);
      batch.pop_front();
   }
   if (ready.empty()) {
      ready.swap(batch);
   } else {
      for (WorkItem* item : batch) {
         ready.push_back(item);
      }
   }
   batch.clear();
   unclaimed.fetch_add(count, std::memory_order_release);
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
   uint32_t current = maxWorkers.load(std::memory_order_relaxed);
   if (int64_t{requested} < int64_t{current}) {
      throw InvalidArgumentException(
          FormatString("Thread pool shrinking not supported: requested max threads %1; current: %2",
                       requested, current));
   }
   maxWorkers.store(static_cast<uint32_t>(requested), std::memory_order_relaxed);
}

void FairWorkerAllocator::Stop() {
   NativeMutexLocker hold(lock);
   open = false;
   // What a claimer has not taken yet is never run, like the rest of `ready`.
   if (WorkItem* item = handoff.exchange(nullptr)) {
      ready.push_front(item);
   }
   condition.Broadcast();
}

FairWorkerAllocator::Stats FairWorkerAllocator::GetStats() {
   NativeMutexLocker hold(lock);
   int32_t waitingItems = static_cast<int32_t>(ready.size()) + (handoff.load() != nullptr ? 1 : 0);
   return {idle.load(), waitingItems, allocated.load(), dispatched.load()};
}

} // namespace Pelion::System
