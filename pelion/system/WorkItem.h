// One unit of work of the fair pool.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace Pelion::System {

class WorkQueueImpl;

// Owned by whoever holds it at the time (the input queue, the scheduler, a backlog, a
// worker); the scheduler frees it once its completion is accounted for. Items travel between
// the stages as pointers, so a burst moves without copies.
class WorkItem {
public:
   WorkItem(WorkQueueImpl* queue, Functor<void> callback, std::string opId);
   WorkItem(const WorkItem&) = delete;
   WorkItem& operator=(const WorkItem&) = delete;
   ~WorkItem();

   Ref<WorkQueueImpl> queue;
   // Destroyed on the worker right after it ran.
   Functor<void> callback;
   // What the item tells the scheduler when it arrives there. A worker's blocking wait sends
   // notices: items of their own that stand for the item it runs.
   enum Stage : int32_t {
      kNew = 0,
      kRan = 1,
      // The item waits in a blocking region, and then no longer.
      kBlocked = 2,
      kResumed = 3,
   };
   int32_t stage = kNew;
   // The "opId" of the thread that made the item; the worker runs it under that value.
   std::string opId;
   // The input queue's link to the item put before it.
   WorkItem* next = nullptr;
};

// Keeps an item made ahead of its submission (for a timer or an asio completion) and frees it
// when it is never submitted, as when the asio service goes with the handler unrun.
class HeldWorkItem {
public:
   explicit HeldWorkItem(WorkItem* item) : item(item) {}
   HeldWorkItem(const HeldWorkItem&) = delete;
   HeldWorkItem& operator=(const HeldWorkItem&) = delete;
   ~HeldWorkItem() { delete item; }
   // The item the first time, null afterwards.
   WorkItem* Release() { return std::exchange(item, nullptr); }

private:
   WorkItem* item;
};

// Items handed between the stages as a whole.
using WorkItemBatch = std::deque<WorkItem*>;

// The "opId" log-context value of the calling thread, empty when unset.
std::string GetCurrentOpId();

} // namespace Pelion::System
