// One unit of work of the fair pool.
#include "pelion/system/WorkItem.h"

#include "pelion/core/ThreadLogContext.h"
#include "pelion/system/WorkQueueImpl.h"

namespace Pelion::System {

WorkItem::WorkItem(WorkQueueImpl* queue, Functor<void> callback, std::string opId)
    : queue(queue), callback(std::move(callback)), opId(std::move(opId)) {}

WorkItem::~WorkItem() = default;

std::string GetCurrentOpId() {
   return Service::GetThreadLogContext("opId");
}

} // namespace Pelion::System
