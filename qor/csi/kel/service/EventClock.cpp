// The system's wall clock for events, and its replacement by tests.
#include "qor/csi/kel/service/EventClock.h"

#include "pelion/core/DateTime.h"

#include <atomic>

namespace Csi {

namespace {

class SystemEventClock : public EventClock {
public:
   int64_t UtcNowUs() override { return Pelion::System::DateTime::UtcNow().ToMicroseconds(); }
};

SystemEventClock systemClock;
std::atomic<EventClock*> installed{nullptr};

} // namespace

EventClock& GetEventClock() {
   EventClock* clock = installed.load(std::memory_order_acquire);
   return clock != nullptr ? *clock : systemClock;
}

EventClock* SetEventClock(EventClock* clock) {
   return installed.exchange(clock, std::memory_order_acq_rel);
}

} // namespace Csi
