// A named queue of work on the thread pool.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwStatsProvider.h"
#include "pelion/system/ScheduledItem.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

class WorkItem;

// Items carry the "opId" of the thread that queued them. Thread safe.
class WorkQueue : public virtual Object, public virtual PerfCounter::LwStatsProvider {
public:
   virtual std::string GetName() const = 0;
   // Runs the item once on a pool thread under this queue's priority and fairness.
   virtual void QueueWork(const Functor<void>& item) = 0;
   // After `delayUs` microseconds the callback runs once as an item of this queue;
   // InvalidArgumentException for a negative delay.
   virtual void ScheduleWork(const ScheduledCallback& callback, int64_t delayUs,
                             Ref<ScheduledItem>& out) = 0;
   // The queue on which this queue's I/O completions run (itself when it has none).
   virtual void GetCompletionQueue(Ref<WorkQueue>& out) = 0;
   // Hands over an item from CreateItem whose callback is filled in; ownership passes.
   virtual void SubmitItem(WorkItem* item) = 0;
   // A new empty item of this queue that keeps the calling thread's "opId" of now.
   virtual void CreateItem(WorkItem*& out) = 0;
};

} // namespace Pelion::System
