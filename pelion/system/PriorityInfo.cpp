// The scheduling state of one priority level of the fair scheduler.
#include "pelion/system/PriorityInfo.h"

#include "pelion/core/Formatter.h"
#include "pelion/system/FairScheduler.h"
#include "pelion/system/WorkQueueImpl.h"

#include <algorithm>
#include <iterator>

namespace Pelion::System {

// Decides whether a level may start another item and keeps its backlogged queues in load order.
// Acquire and Release move the shared busy count and the level's own window; when a window fills
// or reopens, the reserve changes and Invalidate makes lower levels recompute theirs through the
// higher links. AddQueue and RemoveQueue tell the scheduler when the set stops or starts being
// empty.
bool PriorityInfo::LoadOrder::operator()(const WorkQueueImpl* a, const WorkQueueImpl* b) const {
   return a->load < b->load;
}

PriorityInfo::PriorityInfo(int32_t priority, SharedState* shared, int32_t reservationRatio,
                           Service::Logger* parentLogger)
    : priority(priority), shared(shared), windowMax(reservationRatio - 1) {
   Service::CreateLogger(parentLogger, FormatString("PriorityInfo.%1", priority).c_str(), logger);
}

int32_t PriorityInfo::GetReserve() {
   if (!higher) {
      return 0;
   }
   // A larger number is a lower level. The recursion climbs to the nearest level still valid;
   // extra is added fresh below, so Invalidate can leave the changed level itself valid.
   if (shared->validLevel < priority) {
      cachedAbove = higher->GetReserve() + 1;
      shared->validLevel = priority;
   }
   return cachedAbove + extra;
}

bool PriorityInfo::TryAcquire() {
   // With a limit of 8 and a reserve of 2, an item starts at 5 busy (7 < 8) and is refused at 6.
   if (GetReserve() + shared->busy >= shared->limit) {
      return false;
   }
   Acquire();
   return true;
}

void PriorityInfo::Acquire() {
   ++shared->busy;
   // With a ratio of 10, windowMax is 9: the tenth Acquire sets window to 0 and extra to 1, and
   // the next Release returns them to 9 and 0.
   if (++window > windowMax) {
      window = 0;
      ++extra;
      Invalidate();
   }
}

void PriorityInfo::Release() {
   --shared->busy;
   if (--window < 0) {
      window = windowMax;
      --extra;
      Invalidate();
   }
}

void PriorityInfo::Invalidate() {
   shared->validLevel = std::min(shared->validLevel, priority);
}

void PriorityInfo::AddQueue(WorkQueueImpl* queue) {
   if (queue->hook != queues.end()) {
      return;
   }
   bool wasEmpty = queues.empty();
   queue->hook = queues.insert(queue);
   if (wasEmpty) {
      shared->scheduler->LevelActivated(this);
   }
}

void PriorityInfo::RemoveQueue(WorkQueueImpl* queue) {
   if (queue->hook == queues.end()) {
      return;
   }
   queues.erase(queue->hook);
   queue->hook = queues.end();
   if (queues.empty()) {
      shared->scheduler->LevelDeactivated(this);
   }
}

void PriorityInfo::Resort(WorkQueueImpl* queue) {
   QueueSet::iterator at = queue->hook;
   if (at == queues.end()) {
      return;
   }
   // Only this queue's key can be out of place, so its two neighbours settle it: among loads 1, 3,
   // 5, a change from 3 to 4 stays put and one from 3 to 6 moves.
   bool afterPrevious = at == queues.begin() || (*std::prev(at))->load <= queue->load;
   QueueSet::iterator next = std::next(at);
   bool beforeNext = next == queues.end() || queue->load <= (*next)->load;
   if (afterPrevious && beforeNext) {
      return;
   }
   // Erasing by position compares nothing, so the stale key does no harm.
   queues.erase(at);
   queue->hook = queues.insert(queue);
}

} // namespace Pelion::System
