// The process-wide operation scheduler: class queues fair between contexts, admission limits,
// reserved workers, and the queued, running and completed task sets with their reaping.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/RWLockableObject.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorLro.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace Ostra {
template <typename T> class DataArray;
}
namespace Pelion::PerfCounter {
class LwStatsBuilder;
}
class QorMoBase;

class QorLroList {
public:
   static constexpr int32_t kClassCount = 4;

   // One class queue: per-context FIFOs, and the contexts in tiers by how many of their
   // operations run.
   class QorLROQueue {
   public:
      class ScheduleContext : public Pelion::ObjectImpl {
      public:
         std::list<Pelion::Ref<QorLRO>> fifo;
         uint32_t tier = 0;
      };

      void Enqueue(QorLRO* operation);
      // The first queued operation of the lowest tier's first context that has one.
      Pelion::Ref<QorLRO> Dequeue();
      void RemoveQueued(QorLRO* operation);
      void ContextFinished(QorLRO* operation);
      // Also read without the scheduler lock, by ScheduleMore.
      uint32_t GetCount() const { return count.load(std::memory_order_relaxed); }
      // Calls `visit` for every operation the queue holds.
      template <typename F> void ForEach(F visit) const {
         for (const auto& context : contexts) {
            for (const auto& operation : context.second->fifo) {
               visit(operation.Get());
            }
         }
      }

   private:
      ScheduleContext* AddContext(const QorLRO::ContextKey& key);
      void MoveToTier(ScheduleContext* context, uint32_t tier);
      void Drop(const QorLRO::ContextKey& key, ScheduleContext* context);

      std::map<QorLRO::ContextKey, Pelion::Ref<ScheduleContext>> contexts;
      std::map<uint32_t, std::list<Pelion::Ref<ScheduleContext>>> tiers;
      std::atomic<uint32_t> count{0};
      // The entries of the last context dropped, kept for the next new one: its context map
      // entry (with the emptied context), its tier list entry and its emptied tier's entry.
      decltype(contexts)::node_type spareContext;
      std::list<Pelion::Ref<ScheduleContext>> spareTierEntry;
      decltype(tiers)::node_type spareTier;
   };

   // Start-up, in this order.
   static void SetTaskManager(QorMoBase* taskManager);
   static QorMoBase* GetTaskManager();
   static void ComputeThreadLimits(uint32_t threadLimit, LroThreadBudget& budget,
                                   uint32_t& minThreads, uint32_t& maxThreads);
   static bool Init(const LroThreadBudget& budget);

   // False when the class queue is full.
   static bool Queue(QorLRO* operation);
   static void QueueOrThrow(QorLRO* operation);
   static void ScheduleMore();
   // Scheduler lock held for writing.
   static Pelion::Ref<QorLRO> GetNextLro();
   static void ProcessQueue();
   static void Requeue(QorLRO* operation);
   static void FinishOperation(QorLRO* operation);

   // Scheduler lock held for writing.
   static void AddQueuedTask(QorTask* task);
   static void RemoveQueuedTask(QorTask* task);
   static void AddRunningTask(QorTask* task);
   static void RemoveRunningTask(QorTask* task);
   static void AddCompletedTask(QorTask* task);
   // Scheduler operations that the operation's code reaches from inside the scheduler lock.
   static void RemoveQueuedLocked(QorLRO* operation);
   static void FinishRunningLocked(QorLRO* operation);

   static void GetTasks(Ostra::MoRef* entity, Ostra::DataArray<Ostra::MoRef>& out);
   static void GetRecentTasks(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out);

   static void ReapCompletedTask();
   static void UnregisterTasks();
   static void UnregisterSingleTask(QorTask* task);

   static void DumpStats(Pelion::PerfCounter::LwStatsBuilder& sink);

   // The scheduler lock: the task manager's read-write lock.
   static const Pelion::System::RWLockableObject& GetSchedulerLock();
};
