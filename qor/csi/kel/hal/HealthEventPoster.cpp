// The host health monitors' events through the event manager.
#include "qor/csi/kel/hal/HealthEventPoster.h"

#include "gen/tovan/event/EventEx.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/service/EventManager.h"

#include <atomic>

namespace Csi::Monitor {

namespace {

// Routes the monitors' events to the process's event manager unless another poster has been
// registered. The manager is looked up again on each call, so one that appears or goes away later
// is noticed. Callers get the current poster through an atomic pointer, where null stands for the
// built-in one.
class EventManagerHealthPoster final : public HealthEventPoster {
public:
   void SetEventHost(Tovan::Event::Event* event) override {
      if (Pelion::Ref<EventManager> manager = GetEventManager()) {
         manager->PrepareEvent(event);
      }
   }
   void ForwardEvent(Tovan::Event::Event* event) override {
      if (Pelion::Ref<EventManager> manager = GetEventManager()) {
         manager->PostEvent(event);
      }
   }
   void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                    const std::string& severity,
                    Ostra::DataArray<Ostra::KeyAnyValue>* arguments) override {
      Pelion::Ref<Tovan::Event::EventEx> event =
          Csi::PostEventEx(vmId, eventTypeId, severity, arguments, nullptr);
      ForwardEvent(event.Get());
   }
};

EventManagerHealthPoster eventManagerHealthPoster;
// Holds a plain pointer without ownership.
std::atomic<HealthEventPoster*> registeredHealthPoster{nullptr};

} // namespace

HealthEventPoster& GetHealthEventPoster() {
   // Loaded once, so that the null test and the dereference see the same pointer even while
   // another thread registers.
   HealthEventPoster* poster = registeredHealthPoster.load();
   return poster != nullptr ? *poster : eventManagerHealthPoster;
}

HealthEventPoster* SetHealthEventPoster(HealthEventPoster* poster) {
   // The exchange is one atomic step, so two threads registering at once can't both get the same
   // predecessor back.
   return registeredHealthPoster.exchange(poster);
}

} // namespace Csi::Monitor
