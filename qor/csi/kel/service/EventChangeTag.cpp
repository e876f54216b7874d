// Change tags of events.
#include "qor/csi/kel/service/EventChangeTag.h"

#include "gen/tovan/event/Event.h"
#include "qor/csi/kel/service/EventArguments.h"

namespace Csi {

std::string MakeChangeTag(const std::string& hostId, int32_t incarnation, uint32_t sequence) {
   return hostId + ":" + std::to_string(incarnation) + ":" + std::to_string(sequence);
}

bool IsLocalEvent(const Tovan::Event::Event& event, const std::string& hostId) {
   if (!event.GetChangeTag().IsSet()) {
      return false;
   }
   const std::string& tag = *event.GetChangeTag();
   // The host id is matched with its colon, so that "host-1" does not claim the events of
   // "host-10".
   const std::string prefix = hostId + ":";
   return tag.compare(0, 1, ":") == 0 || tag.compare(0, prefix.size(), prefix) == 0;
}

bool AdoptEventHostId(const std::string& hostId, Tovan::Event::Event* event) {
   if (!event->GetChangeTag().IsSet() || event->GetChangeTag()->compare(0, 1, ":") != 0) {
      return false;
   }
   event->SetChangeTag(hostId + *event->GetChangeTag());
   SetEventHost(event, hostId);
   return true;
}

} // namespace Csi
