// The collector's limits, read once per process, and its logger.
#include "ostra/property/CollectorLimits.h"

#include "ostra/ProcessLogger.h"
#include "ostra/property/PropertyConfig.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

namespace Ostra::PropertyCollectorInt {

// Loads the configured limits into atomics that are read without a lock, and owns the process's
// single limits object and logger, both created on first use. The exchange on `unread` lets one
// caller through to the reading.
void CollectorLimits::LoadOnce() {
   bool expected = true;
   if (!unread.compare_exchange_strong(expected, false)) {
      return;
   }
   int64_t wait = ReadConfigInt64("propertyCollector/maxWaitSecondsLimit", 900);
   int64_t objects = ReadConfigInt64("propertyCollector/maxObjectsLimit", 100);
   // A wait of 0 is accepted, an object limit of 0 is not; -1 passes both checks. Both are checked
   // before either is stored.
   if (wait < -1) {
      throw Pelion::InvalidArgumentException(Pelion::FormatString("maxWaitSecondsLimit=%1", wait));
   }
   if (objects != -1 && objects <= 0) {
      throw Pelion::InvalidArgumentException(Pelion::FormatString("maxObjectsLimit=%1", objects));
   }
   maxWaitSeconds.store(wait, std::memory_order_relaxed);
   maxObjects.store(objects, std::memory_order_relaxed);
}

CollectorLimits& GetCollectorLimits() {
   static CollectorLimits limits;
   return limits;
}

Pelion::Service::Logger* GetCollectorLogger() {
   static Pelion::Service::Logger* const logger = MakeProcessLogger("PropertyCollector");
   return logger;
}

} // namespace Ostra::PropertyCollectorInt
