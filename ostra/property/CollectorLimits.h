// The collector's process-wide limits and its logger.
#pragma once

#include "pelion/core/Logger.h"

#include <atomic>
#include <cstdint>

namespace Ostra::PropertyCollectorInt {

// propertyCollector/maxWaitSecondsLimit and propertyCollector/maxObjectsLimit, -1 for none.
class CollectorLimits {
public:
   // Reads both keys on the first call only: a rejected value throws
   // InvalidArgumentException from that call, and the defaults stay.
   void LoadOnce();
   int64_t GetMaxWaitSeconds() const { return maxWaitSeconds.load(std::memory_order_relaxed); }
   int64_t GetMaxObjects() const { return maxObjects.load(std::memory_order_relaxed); }

private:
   std::atomic<bool> unread{true};
   std::atomic<int64_t> maxWaitSeconds{900};
   std::atomic<int64_t> maxObjects{100};
};

CollectorLimits& GetCollectorLimits();

// "PropertyCollector", a child of the default logger.
Pelion::Service::Logger* GetCollectorLogger();

} // namespace Ostra::PropertyCollectorInt
