// The one-line text of an event.
#include "qor/csi/kel/service/EventText.h"

#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "gen/tovan/event/VmEventArgument.h"
#include "ostra/DataObjectType.h"
#include "ostra/MoRef.h"
#include "pelion/core/Formatter.h"

namespace Csi {

namespace {

std::string IdOf(const Ostra::MoRef* reference) {
   return reference != nullptr ? reference->GetId() : std::string();
}

} // namespace

std::string FormatEvent(const Tovan::Event::Event& event) {
   // Either level may be null, the argument or the reference inside it, and both give empty text.
   // An event with only a host "host-9" reads "vm= host=host-9 tag=".
   const std::string vm = event.GetVm() != nullptr ? IdOf(event.GetVm()->GetVm()) : "";
   const std::string host = event.GetHost() != nullptr ? IdOf(event.GetHost()->GetHost()) : "";
   const std::string tag = event.GetChangeTag().IsSet() ? *event.GetChangeTag() : "";
   // Tested before the general form because an extended event is also an Event: it is named by its
   // own event type id, not by its data type's name.
   if (const auto* extended = dynamic_cast<const Tovan::Event::EventEx*>(&event)) {
      return Pelion::FormatString("EventEx=%1 vm=%2 host=%3 tag=%4", extended->GetEventTypeId(), vm,
                                  host, tag);
   }
   return Pelion::FormatString("Event=%1 vm=%2 host=%3 tag=%4", event.GetDataType()->GetName(), vm,
                               host, tag);
}

} // namespace Csi
