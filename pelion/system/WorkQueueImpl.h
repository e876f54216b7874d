// The fair pool's named work queue.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/PriorityInfo.h"
#include "pelion/system/WorkItem.h"
#include "pelion/system/WorkQueue.h"
#include "pelion/system/WorkQueueSpec.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

class ThreadPoolFair;

// A queue fixes its items' priority level, its weight in the fair share of the level, and
// whether its items may run at once (fair) or strictly one after another (serial). Its
// backlog holds the items waiting for the scheduler; that state and the counters are touched
// only under the scheduler's lock (the scheduler calls PushItem, PopItem, ItemCompleted and
// FillStats). Posting never waits for the scheduler.
class WorkQueueImpl : public virtual WorkQueue, public ObjectImpl {
public:
   struct Stats {
      int32_t queueSize = 0;
      // Never negative.
      int32_t currentConcurrency = 0;
      // Completions since the backlog last drained.
      int32_t executionCount = 0;
      int32_t totalExecutionCount = 0;
   };

   // A null completion queue makes the queue its own. The pool must outlive the queue (it is
   // the process's); a null pool only suits a queue that never posts. A null logger parent
   // stands for the default logger.
   WorkQueueImpl(const WorkQueueSpec& spec, bool serial, WorkQueue* completionQueue,
                 ThreadPoolFair* pool, PriorityInfo* level, Service::Logger* parentLogger);
   ~WorkQueueImpl() override;

   // "WorkQueue.<name>, type = serial|fair, priority = <n> , itemWeight = <n>".
   std::string ToString() const override;

   std::string GetName() const override { return name; }
   void QueueWork(const Functor<void>& item) override;
   // A cancelled schedule still passes one empty item through the queue.
   void ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                     Ref<ScheduledItem>& out) override;
   void GetCompletionQueue(Ref<WorkQueue>& out) override { out = completionQueue; }
   void SubmitItem(WorkItem* item) override;
   void CreateItem(WorkItem*& out) override;
   // "QueueSize", "CurrentConcurrency", "ExecutionCount" and "TotalExecutionCount" under
   // "ThreadPool/Pelion/WorkQueue/<name>".
   void ReportStats(PerfCounter::LwStatsBuilder& builder) override;

   // The item cannot start now and waits at the end of the backlog.
   void PushItem(WorkItem* item);
   // The front of the backlog, chosen by the scheduler to start.
   WorkItem* PopItem();
   // A finished item of this queue was returned.
   void ItemCompleted();
   // An item starts without passing through the backlog.
   void ChargeDirectStart();
   void FillStats(Stats& out) const;
   // Frees the waiting items, which would otherwise keep the queue alive once its pool went.
   void DropBacklog();

   bool IsSerial() const { return serial != 0; }
   bool HasBacklog() const { return !backlog.empty(); }
   PriorityInfo* GetLevel() const { return level.Get(); }

   const std::string name;
   const int32_t serial;
   const int32_t itemWeight;
   // Weighted number of running items; -1 marks an idle queue that just received work.
   int32_t load = 0;
   // The queue's entry in its level's set, or the set's end.
   PriorityInfo::QueueSet::iterator hook;

private:
   WorkQueue* const completionQueue;
   // Only when the completion queue is another queue: a queue holds no reference to itself.
   const Ref<WorkQueue> completionQueueRef;
   ThreadPoolFair* const pool;
   const Ref<PriorityInfo> level;
   Ref<Service::Logger> logger;
   uint32_t drainMark = 0;
   uint64_t totalExecutions = 0;
   WorkItemBatch backlog;
};

} // namespace Pelion::System
