// The process's registration of the event manager's owner.
#include "qor/csi/kel/service/EventManagerOwner.h"

#include <atomic>

namespace Csi {

namespace {

std::atomic<EventManagerOwner*> registered{nullptr};

} // namespace

EventManagerOwner* GetEventManagerOwner() {
   return registered.load(std::memory_order_acquire);
}

EventManagerOwner* SetEventManagerOwner(EventManagerOwner* owner) {
   return registered.exchange(owner, std::memory_order_acq_rel);
}

} // namespace Csi
