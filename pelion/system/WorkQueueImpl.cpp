// The fair pool's named work queue.
#include "pelion/system/WorkQueueImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/system/ScheduledTimer.h"
#include "pelion/system/ThreadPoolFair.h"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <memory>

namespace Pelion::System {

using namespace Service;

// Creates work items, hands them to the pool, and keeps the state by which the scheduler picks
// among queues. Posting leaves that state alone: QueueWork and an expired timer both end in the
// pool's SubmitItem. The scheduler later charges a start through PopItem, or through
// ChargeDirectStart when the item did not wait, and ItemCompleted takes the same weight off again,
// so each charge needs one completion. PushItem, PopItem and ItemCompleted also keep the level's
// set in step: a fair queue is listed while items wait, a serial one only while none of its items
// runs as well.
WorkQueueImpl::WorkQueueImpl(const WorkQueueSpec& spec, bool serial, WorkQueue* completionQueue,
                             ThreadPoolFair* pool, PriorityInfo* level, Logger* parentLogger)
    : name(spec.name), serial(serial ? 1 : 0), itemWeight(spec.itemWeight), hook(level->NotInSet()),
      completionQueue(completionQueue != nullptr ? completionQueue : this),
      completionQueueRef(completionQueue), pool(pool), level(level) {
   CreateLogger(parentLogger != nullptr ? parentLogger : GetDefaultLogger(),
                ("WorkQueue." + name).c_str(), logger);
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Created: %1", ToString());
   }
}

WorkQueueImpl::~WorkQueueImpl() {
   if (logger->level >= kLogInfo) {
      Log(logger.Get(), kLogInfo, "Destructed");
   }
}

std::string WorkQueueImpl::ToString() const {
   return FormatString("WorkQueue.%1, type = %2, priority = %3 , itemWeight = %4", name,
                       serial != 0 ? "serial" : "fair", level->priority, itemWeight);
}

void WorkQueueImpl::QueueWork(const Functor<void>& item) {
   pool->SubmitItem(new WorkItem(this, item, GetCurrentOpId()));
}

void WorkQueueImpl::ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                                 Ref<ScheduledItem>& out) {
   if (delayUs < 0) {
      throw InvalidArgumentException();
   }
   Ref<ScheduledTimer> timer = new ScheduledTimer(pool->GetIoService());
   WorkItem* created;
   // Made here and not in the handler, so that the item carries the scheduling thread's opId.
   CreateItem(created);
   // Shared ownership lets the handler be copied although the holder cannot be; Release yields the
   // item once, so it is submitted at most once.
   auto held = std::make_shared<HeldWorkItem>(created);
   // The handler keeps the timer alive until it ran or went with the asio service.
   timer->Start(delayUs, [held, callback, timer](const boost::system::error_code& error) {
      WorkItem* item = held->Release();
      if (item == nullptr) {
         return;
      }
      if (error == boost::asio::error::operation_aborted) {
         item->callback = [] {};
      } else {
         item->callback = [callback, timer] { callback(timer.Get()); };
      }
      item->queue->SubmitItem(item);
   });
   out = timer;
}

void WorkQueueImpl::SubmitItem(WorkItem* item) {
   pool->SubmitItem(item);
}

void WorkQueueImpl::CreateItem(WorkItem*& out) {
   out = new WorkItem(this, Functor<void>(), GetCurrentOpId());
}

void WorkQueueImpl::ReportStats(PerfCounter::LwStatsBuilder& builder) {
   Stats stats;
   // The figures are copied under the scheduler's lock; the builder then works from the copy
   // without holding it.
   pool->GetScheduler()->RunLocked([this, &stats] { FillStats(stats); });
   builder.PushName("ThreadPool/Pelion/WorkQueue/" + name);
   builder.AddSample("QueueSize", stats.queueSize);
   builder.AddSample("CurrentConcurrency", stats.currentConcurrency);
   builder.AddSample("ExecutionCount", stats.executionCount);
   builder.AddSample("TotalExecutionCount", stats.totalExecutionCount);
   builder.PopName();
}

void WorkQueueImpl::PushItem(WorkItem* item) {
   backlog.push_back(item);
   // Only the step from empty to one item can change the set; with more waiting, the queue is
   // either listed already or a serial one held back by its running item.
   if (backlog.size() != 1) {
      return;
   }
   if (load <= 0) {
      load = -1;
      level->AddQueue(this);
   } else if (serial == 0) {
      // A serial queue with a running item stays out until that item completes.
      level->AddQueue(this);
   }
}

WorkItem* WorkQueueImpl::PopItem() {
   WorkItem* item = backlog.front();
   backlog.pop_front();
   // The max drops the -1 mark before charging. With weight 3, an idle queue goes from -1 to 3, a
   // second start makes it 6, and a completion brings it back to 3. The backlog must not be empty
   // on entry.
   load = itemWeight + std::max(load, 0);
   if (backlog.empty()) {
      // Items still running now, including the one just popped, complete after this mark and so
      // count towards the next executionCount.
      drainMark = static_cast<uint32_t>(totalExecutions);
      level->RemoveQueue(this);
   } else if (serial != 0) {
      level->RemoveQueue(this);
   } else {
      level->Resort(this);
   }
   return item;
}

void WorkQueueImpl::ItemCompleted() {
   ++totalExecutions;
   load -= itemWeight;
   level->Release();
   level->Resort(this);
   // Brings back a serial queue that PopItem took out of the set, now that its running item is
   // done.
   if (serial != 0 && !backlog.empty()) {
      level->AddQueue(this);
   }
}

void WorkQueueImpl::ChargeDirectStart() {
   load = itemWeight + std::max(load, 0);
}

void WorkQueueImpl::FillStats(Stats& out) const {
   out.queueSize = static_cast<int32_t>(backlog.size());
   out.currentConcurrency = std::max(load, 0);
   // Unsigned subtraction stays right when the low 32 bits wrap: a mark of 4294967295 and a low
   // half of 2 give 3.
   out.executionCount = static_cast<int32_t>(static_cast<uint32_t>(totalExecutions) - drainMark);
   out.totalExecutionCount = static_cast<int32_t>(totalExecutions);
}

void WorkQueueImpl::DropBacklog() {
   WorkItemBatch dropped;
   // Each item holds a reference to this queue, so a delete below may release the last one.
   // Swapping into a local first means the loop touches no member afterwards.
   dropped.swap(backlog);
   for (WorkItem* item : dropped) {
      delete item;
   }
}

} // namespace Pelion::System
