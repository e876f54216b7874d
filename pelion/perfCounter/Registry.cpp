// The process-wide performance-counter registry.
#include "pelion/perfCounter/Registry.h"

#include "pelion/perfCounter/RegistryImpl.h"

#include <atomic>

namespace Pelion::PerfCounter {

namespace {

std::atomic<RegistryImpl*> processRegistry{nullptr};

} // namespace

Registry* GetRegistry() {
   RegistryImpl* installed = processRegistry.load(std::memory_order_acquire);
   if (installed != nullptr) {
      return installed;
   }
   // The process keeps this reference, so items and queries never drop the last one.
   Ref<RegistryImpl> created = new RegistryImpl();
   if (processRegistry.compare_exchange_strong(installed, created.Get(),
                                               std::memory_order_acq_rel)) {
      return created.Detach();
   }
   return installed;
}

} // namespace Pelion::PerfCounter
