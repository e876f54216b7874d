// The states' HA events: one argument at most, posted through the poster in use.
#include "qor/csi/kel/policies/vmOperations/HaEventPoster.h"

#include "gen/tovan/event/EventEx.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/service/EventManager.h"

#include <atomic>

namespace Csi::Policies::VmOperations {

namespace {

// Turns an HA event about a VM into a call on whichever poster is in use. The PostVmHaEvent
// overloads wrap an optional key and value in an argument list and go through CurrentPoster, which
// gives the poster in the shared atomic slot or, while that holds null, a default that builds an
// EventEx for the event manager. A call already under way keeps the poster it loaded, even if
// another is set meanwhile.
class EventManagerPoster : public HaEventPoster {
public:
   void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                    const std::string& severity,
                    Ostra::DataArray<Ostra::KeyAnyValue>* arguments) override {
      Pelion::Ref<Tovan::Event::EventEx> event =
          Csi::PostEventEx(vmId, eventTypeId, severity, arguments, nullptr);
      // Without an event manager the event is dropped silently; the caller gets no sign of it.
      if (Pelion::Ref<EventManager> manager = GetEventManager()) {
         manager->PostEvent(event.Get());
      }
   }
};

std::atomic<HaEventPoster*>& PosterSlot() {
   static std::atomic<HaEventPoster*> slot{nullptr};
   return slot;
}

HaEventPoster& CurrentPoster() {
   static EventManagerPoster eventManagerPoster;
   // Loaded once, so the null test and the dereference see the same pointer even if another thread
   // swaps the slot in between.
   HaEventPoster* poster = PosterSlot().load();
   return poster != nullptr ? *poster : eventManagerPoster;
}

void PostWithArgument(const std::string& vmId, const std::string& eventTypeId,
                      const std::string& severity, const std::string& key,
                      const Pelion::Ref<Ostra::Any>& value) {
   Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(
       new Ostra::DataArray<Ostra::KeyAnyValue>());
   Pelion::Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue());
   argument->SetKey(key);
   argument->SetValue(value.Get());
   arguments->Append(argument.Get());
   CurrentPoster().PostHaEvent(vmId, eventTypeId, severity, arguments.Get());
}

} // namespace

HaEventPoster* SetHaEventPoster(HaEventPoster* poster) {
   // The swap and the read of the old value are one atomic step, so a caller can later put back
   // exactly what it replaced, null included.
   return PosterSlot().exchange(poster);
}

void PostVmHaEvent(const std::string& vmId, const std::string& eventTypeId,
                   const std::string& severity) {
   CurrentPoster().PostHaEvent(vmId, eventTypeId, severity, nullptr);
}

void PostVmHaEvent(const std::string& vmId, const std::string& eventTypeId,
                   const std::string& severity, const std::string& key, int32_t value) {
   PostWithArgument(vmId, eventTypeId, severity, key, Ostra::Primitive<int32_t>::Create(value));
}

void PostVmHaEvent(const std::string& vmId, const std::string& eventTypeId,
                   const std::string& severity, const std::string& key, const std::string& value) {
   PostWithArgument(vmId, eventTypeId, severity, key, Ostra::Primitive<std::string>::Create(value));
}

} // namespace Csi::Policies::VmOperations
