// The reset events, built for the VM and posted through the poster in use.
#include "qor/csi/kel/policies/vmOperations/VmResetEvents.h"

#include "gen/tovan/event/VmRuvoBeingResetEvent.h"
#include "gen/tovan/event/VmRuvoBeingResetWithScreenshotEvent.h"
#include "gen/tovan/event/VmRuvoResetFailedEvent.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventManager.h"

#include <atomic>

namespace Csi::Policies::VmOperations {

namespace {

class EventManagerVmEventPoster : public VmEventPoster {
public:
   // With no event manager available the event is dropped silently, and the caller is not told.
   void PostVmEvent(const Pelion::Ref<Tovan::Event::Event>& event) override {
      if (Pelion::Ref<EventManager> manager = GetEventManager()) {
         manager->PrepareEvent(event.Get());
         manager->PostEvent(event);
      }
   }
};

// Null in the slot stands for the default poster. The slot is atomic because one thread may swap
// the poster while another posts, and being a local static it is ready on first use, whatever the
// order of static initialisation.
std::atomic<VmEventPoster*>& VmEventPosterSlot() {
   static std::atomic<VmEventPoster*> slot{nullptr};
   return slot;
}

void PostForVm(const std::string& vmId, const Pelion::Ref<Tovan::Event::Event>& event) {
   static EventManagerVmEventPoster eventManagerPoster;
   Csi::SetEventVm(event.Get(), vmId);
   // The slot is read once, so the null test and the call see the same poster even if it is
   // swapped in between.
   VmEventPoster* poster = VmEventPosterSlot().load();
   (poster != nullptr ? *poster : eventManagerPoster).PostVmEvent(event);
}

} // namespace

VmEventPoster* SetVmEventPoster(VmEventPoster* poster) {
   return VmEventPosterSlot().exchange(poster);
}

void PostVmBeingResetEvent(const std::string& vmId, const std::string& reason,
                           const std::string& screenshotPath) {
   // An empty path means no screenshot is known and selects the event type without a path field.
   // Both branches set the reason before PostForVm, which adds the VM and hands the event on.
   if (screenshotPath.empty()) {
      Pelion::Ref<Tovan::Event::VmRuvoBeingResetEvent> event(
          new Tovan::Event::VmRuvoBeingResetEvent());
      event->SetReason(reason);
      PostForVm(vmId, event.Get());
      return;
   }
   Pelion::Ref<Tovan::Event::VmRuvoBeingResetWithScreenshotEvent> event(
       new Tovan::Event::VmRuvoBeingResetWithScreenshotEvent());
   event->SetReason(reason);
   event->SetScreenshotFilePath(screenshotPath);
   PostForVm(vmId, event.Get());
}

void PostVmResetFailedEvent(const std::string& vmId) {
   PostForVm(vmId, new Tovan::Event::VmRuvoResetFailedEvent());
}

} // namespace Csi::Policies::VmOperations
