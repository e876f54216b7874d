// The fair pool's scheduler.
#include "pelion/system/FairScheduler.h"

#include "pelion/core/Log.h"
#include "pelion/system/WorkQueueImpl.h"

#include <algorithm>

namespace Pelion::System {

using namespace Service;

FairScheduler::FairScheduler(int32_t reservationRatio)
    : reservationRatio(reservationRatio), shared(new PriorityInfo::SharedState(this)) {
   CreateLogger(GetDefaultLogger(), "FairScheduler", logger);
   if (logger->level >= kLogTrivia) {
      Log(logger.Get(), kLogTrivia, "Created");
   }
}

FairScheduler::~FairScheduler() {
   for (Ref<PriorityInfo>& level : levels) {
      if (level) {
         level->higher = nullptr;
         level->lower = nullptr;
      }
   }
}

void FairScheduler::GetPriorityInfo(int32_t priority, Ref<PriorityInfo>& out) {
   NativeMutexLocker hold(lock);
   if (!levels[priority]) {
      CreateLevel(priority);
   }
   out = levels[priority];
}

void FairScheduler::CreateLevel(int32_t priority) {
   Ref<PriorityInfo> level =
       new PriorityInfo(priority, shared.Get(), reservationRatio, logger.Get());
   if (priority < topExisting) {
      if (topExisting < kLevels) {
         level->lower = levels[topExisting];
      }
      topExisting = priority;
   } else {
      int32_t above = priority - 1;
      while (!levels[above]) {
         --above;
      }
      level->higher = levels[above];
      level->lower = levels[above]->lower;
   }
   if (level->higher) {
      level->higher->lower = level;
   }
   if (level->lower) {
      level->lower->higher = level;
   }
   levels[priority] = level;
   shared->validLevel = std::min(shared->validLevel, priority - 1);
   if (level->logger->level >= kLogTrivia) {
      Log(level->logger.Get(), kLogTrivia, "PriorityInfo created.");
   }
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Priority level %1 is now active.", priority);
   }
   ++levelCount;
}

void FairScheduler::Run(WorkItemBatch& input, WorkItemBatch& output) {
   NativeMutexLocker hold(lock);
   for (WorkItem* item : input) {
      switch (item->stage) {
      case WorkItem::kNew:
         Enqueue(item, output);
         break;
      case WorkItem::kRan:
         Complete(item);
         break;
      case WorkItem::kBlocked:
         // Only the slot: a serial queue's next item still waits for the blocked one.
         item->queue->GetLevel()->Release();
         delete item;
         break;
      case WorkItem::kResumed:
         item->queue->GetLevel()->Acquire();
         delete item;
         break;
      }
   }
   input.clear();
   while (WorkItem* item = Next()) {
      output.push_back(item);
   }
}

void FairScheduler::Enqueue(WorkItem* item, WorkItemBatch& output) {
   WorkQueueImpl* queue = item->queue.Get();
   PriorityInfo* level = queue->GetLevel();
   bool higherThanActive = topActive == nullptr || level->priority < topActive->priority;
   if (higherThanActive && !queue->HasBacklog() && (!queue->IsSerial() || queue->load < 1)) {
      WorkQueueImpl* least = level->First();
      if ((least == nullptr || queue->load <= least->load) && level->TryAcquire()) {
         queue->ChargeDirectStart();
         output.push_back(item);
         return;
      }
   }
   queue->PushItem(item);
}

WorkItem* FairScheduler::Next() {
   if (topActive == nullptr || !topActive->TryAcquire()) {
      return nullptr;
   }
   return topActive->First()->PopItem();
}

void FairScheduler::Complete(WorkItem* item) {
   item->queue->ItemCompleted();
   delete item;
}

void FairScheduler::SetLimit(int32_t limit) {
   NativeMutexLocker hold(lock);
   shared->limit = limit;
}

void FairScheduler::RunLocked(const Functor<void>& function) {
   NativeMutexLocker hold(lock);
   function();
}

int32_t FairScheduler::GetLevelCount() {
   NativeMutexLocker hold(lock);
   return levelCount;
}

void FairScheduler::LevelActivated(PriorityInfo* level) {
   activeLevels.set(level->priority);
   if (topActive == nullptr || level->priority < topActive->priority) {
      topActive = level;
   }
}

void FairScheduler::LevelDeactivated(PriorityInfo* level) {
   activeLevels.reset(level->priority);
   if (topActive != level) {
      return;
   }
   topActive = nullptr;
   for (int32_t next = level->priority; next < kLevels; ++next) {
      if (activeLevels.test(next)) {
         topActive = levels[next].Get();
         break;
      }
   }
}

} // namespace Pelion::System
