// The HA event poster.
#include "qor/csi/kel/execution/PostHaEvent.h"

#include "gen/tovan/event/EventEx.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/service/EventManager.h"

namespace Csi::Execution {

void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                 const std::string& severity, Ostra::DataArray<Ostra::KeyAnyValue>* arguments,
                 Ostra::MethodFault* fault) {
   Pelion::Ref<Tovan::Event::EventEx> event =
       Csi::PostEventEx(vmId, eventTypeId, severity, arguments, fault);
   Csi::GetEventManager()->PostEvent(event.Get());
}

} // namespace Csi::Execution
