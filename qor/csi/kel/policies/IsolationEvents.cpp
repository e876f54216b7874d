// The isolation response's two VM events, built for the VM and this host.
#include "qor/csi/kel/policies/IsolationEvents.h"

#include "gen/tovan/HostSystem.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "gen/tovan/event/VmPowerOffOnIsolationEvent.h"
#include "gen/tovan/event/VmShutdownOnIsolationEvent.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "pelion/core/DateTime.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorThreadData.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventManager.h"

#include <atomic>

namespace Csi::Policies {

namespace {

// Builds the event that records an isolation power-off or guest shutdown of a VM and hands it to
// the poster in use. Each public post function creates its own event type and passes it to
// PostIsolationEvent, which fills the common fields, has the event manager prepare the event,
// attaches the VM and posts it. The poster sits in one process-wide atomic slot; while that is
// null, the default poster forwards to the event manager and drops the event when there is none.
class EventManagerIsolationPoster : public IsolationEventPoster {
public:
   void PostVmEvent(const Pelion::Ref<Tovan::Event::Event>& event) override {
      if (Pelion::Ref<EventManager> manager = GetEventManager()) {
         manager->PostEvent(event);
      }
   }
};

// A function-local static is built on first use, so the slot also works for a caller that runs
// during static initialisation.
std::atomic<IsolationEventPoster*>& IsolationPosterSlot() {
   static std::atomic<IsolationEventPoster*> slot{nullptr};
   return slot;
}

std::string IsolationEventTaskTag() {
   QorThreadData* data = QorThreadData::Get();
   if (data == nullptr || data->currentOperation == nullptr) {
      return "";
   }
   return data->currentOperation->GetTaskTag();
}

Pelion::Ref<Tovan::Event::HostEventArgument> IsolatedHostArgument() {
   // Without a cluster manager the id stays empty, and the argument is still built and attached.
   std::string hostId;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->GetHostId(hostId);
   }
   Pelion::Ref<Tovan::Event::HostEventArgument> argument(new Tovan::Event::HostEventArgument());
   argument->SetHost(Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                              Ostra::GetType<Tovan::HostSystem>()),
                                          hostId)
                         .Get());
   argument->SetName("");
   return argument;
}

// Stamps, names the VM and posts an event whose own fields are set.
template <typename EventType>
void PostIsolationEvent(const std::string& vmId, const Pelion::Ref<EventType>& event) {
   event->SetKey(0);
   event->SetChainId(0);
   event->SetCreatedTime(Pelion::System::DateTime::LocalNow());
   event->SetUserName("");
   event->SetChangeTag(IsolationEventTaskTag());
   event->SetTemplate(false);
   event->SetIsolatedHost(IsolatedHostArgument().Get());
   // A missing event manager skips only the preparation: the event still reaches the poster, so
   // one that was set explicitly receives it either way.
   if (Pelion::Ref<EventManager> manager = GetEventManager()) {
      manager->PrepareEvent(event.Get());
   }
   Csi::SetEventVm(event.Get(), vmId);
   static EventManagerIsolationPoster eventManagerPoster;
   // Loaded once, so the null test and the call use the same poster even if another thread swaps
   // the slot in between.
   IsolationEventPoster* poster = IsolationPosterSlot().load();
   (poster != nullptr ? *poster : eventManagerPoster).PostVmEvent(event.Get());
}

} // namespace

IsolationEventPoster* SetIsolationEventPoster(IsolationEventPoster* poster) {
   // The swap is one atomic step, so of two concurrent callers each gets back the poster it really
   // displaced.
   return IsolationPosterSlot().exchange(poster);
}

void PostVmPowerOffOnIsolationEvent(const std::string& vmId) {
   PostIsolationEvent(vmId, Pelion::Ref<Tovan::Event::VmPowerOffOnIsolationEvent>(
                                new Tovan::Event::VmPowerOffOnIsolationEvent()));
}

void PostVmShutdownOnIsolationEvent(const std::string& vmId, const std::string& shutdownResult) {
   Pelion::Ref<Tovan::Event::VmShutdownOnIsolationEvent> event(
       new Tovan::Event::VmShutdownOnIsolationEvent());
   // Must be set before PostIsolationEvent, which has posted the event by the time it returns.
   event->SetShutdownResult(shutdownResult);
   PostIsolationEvent(vmId, event);
}

} // namespace Csi::Policies
