// The master election's events as HA events.
#include "qor/csi/kel/cluster/HaElectionEvents.h"

#include "gen/tovan/event/EventEx.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/service/EventManager.h"

namespace Csi::Cluster {

void HaElectionEvents::PostElectionEvent(const ElectionEvent& event) {
   Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(
       new Ostra::DataArray<Ostra::KeyAnyValue>());
   Pelion::Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue());
   argument->SetKey(event.argumentKey);
   argument->SetValue(Ostra::Primitive<std::string>::Create(event.argumentValue).Get());
   arguments->Append(argument.Get());
   Pelion::Ref<Tovan::Event::EventEx> built =
       Csi::PostEventEx("", event.typeId, event.severity, arguments.Get(), nullptr);
   if (event.clearHost) {
      built->SetHost(nullptr);
   }
   if (Pelion::Ref<EventManager> manager = GetEventManager()) {
      manager->PostEvent(built.Get());
   }
}

} // namespace Csi::Cluster
