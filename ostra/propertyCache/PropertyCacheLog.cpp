// The shared "PropertyCache" logger, published once.
#include "ostra/propertyCache/PropertyCacheLog.h"

#include "pelion/main/Ref.h"

#include <atomic>

namespace Ostra {

namespace {
std::atomic<Pelion::Service::Logger*> cacheLogger{nullptr};
}

Pelion::Service::Logger* GetPropertyCacheLogger() {
   Pelion::Service::Logger* cached = cacheLogger.load(std::memory_order_acquire);
   if (cached != nullptr) {
      return cached;
   }
   Pelion::Ref<Pelion::Service::Logger> created;
   Pelion::Service::CreateLogger(Pelion::Service::GetDefaultLogger(), "PropertyCache", created);
   Pelion::Service::Logger* expected = nullptr;
   if (cacheLogger.compare_exchange_strong(expected, created.Get(), std::memory_order_acq_rel)) {
      return created.Detach();
   }
   // Another thread published its logger first; ours is released.
   return expected;
}

} // namespace Ostra
