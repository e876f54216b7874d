// The scheduling state of one priority level of the fair scheduler.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <set>

namespace Pelion::System {

class FairScheduler;
class WorkQueueImpl;

// Everything here is read and changed only under the scheduler's lock.
class PriorityInfo : public ObjectImpl {
public:
   // What all levels of one scheduler share.
   class SharedState : public ObjectImpl {
   public:
      explicit SharedState(FairScheduler* scheduler) : scheduler(scheduler) {}

      // Cached reserves are valid for the levels up to this number.
      int32_t validLevel = 0;
      // Items started and not completed, all levels.
      int32_t busy = 0;
      // The most items running at once: the pool's worker maximum.
      int32_t limit = 0;
      FairScheduler* const scheduler;
   };

   // Least load first; a queue inserted with a load equal to others goes after them.
   struct LoadOrder {
      bool operator()(const WorkQueueImpl* a, const WorkQueueImpl* b) const;
   };
   using QueueSet = std::multiset<WorkQueueImpl*, LoadOrder>;

   PriorityInfo(int32_t priority, SharedState* shared, int32_t reservationRatio,
                Service::Logger* parentLogger);

   // The threads this level leaves free for the levels above it: one per existing level
   // above it except the highest, plus one per full reservation ratio of items running here
   // or at those levels. Cached; recomputed only below a level whose count changed.
   int32_t GetReserve();
   // Takes a thread slot when the reserve allows one.
   bool TryAcquire();
   // Takes one whatever the reserve: the slot given back by an item that waited in a blocking
   // region, now running again.
   void Acquire();
   void Release();
   // Marks the cached reserves from this level down as stale.
   void Invalidate();

   // The set of queues that have a backlog and may start an item.
   void AddQueue(WorkQueueImpl* queue);
   void RemoveQueue(WorkQueueImpl* queue);
   // After the queue's load changed; a queue outside the set is left alone.
   void Resort(WorkQueueImpl* queue);
   // The least-loaded queue, null when the set is empty.
   WorkQueueImpl* First() const { return queues.empty() ? nullptr : *queues.begin(); }
   bool IsEmpty() const { return queues.empty(); }
   QueueSet::iterator NotInSet() { return queues.end(); }

   const int32_t priority;
   const Ref<SharedState> shared;
   const int32_t windowMax;
   // Items started in the current window, 0..windowMax.
   int32_t window = 0;
   // Completed windows: items running here divided by the reservation ratio.
   int32_t extra = 0;
   // The reserve of the next higher level plus one.
   int32_t cachedAbove = 0;
   Ref<Service::Logger> logger;
   QueueSet queues;
   // The nearest existing levels; the scheduler clears both links when it goes, so the
   // cycle between neighbours does not outlive it.
   Ref<PriorityInfo> higher;
   Ref<PriorityInfo> lower;
};

} // namespace Pelion::System
