// The reservation request's message body and text form.
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/StateUpdateBody.h"
#include "qor/csi/notifications/kelNotification/StateUpdateLog.h"

#include <sstream>

namespace Csi::Notifications {
namespace {

// Turns a reservation request into a message body and back, and into a line of text for people.
// The body is the VM count, then an id and placement type for each VM, then the host id and issue
// time. Serialize and Deserialize must agree on that order, as nothing in the body names a field.
// FromString reads into a new record.
constexpr int32_t kPlacementTypes = 5;

} // namespace

void VmReservationRequest::Serialize(std::string& out) const {
   std::ostringstream body;
   body << vms.size() << ' ';
   for (const auto& [vmId, placementType] : vms) {
      StateUpdateBody::PutValue(body, vmId);
      // The blank ends the number, so it can't run into the length prefix of the string that
      // follows.
      body << placementType << ' ';
   }
   StateUpdateBody::PutValue(body, hostId);
   body << issueTime;
   out = body.str();
}

bool VmReservationRequest::Deserialize(const std::string& text) {
   const char kPrefix[] = "[VmReservationRequest::Deserialize]";
   std::istringstream in(text);
   int32_t count = 0;
   in >> count;
   for (int32_t i = 0; i < count; ++i) {
      std::string vmId;
      int32_t placementType = 0;
      if (!StateUpdateBody::GetValue(in, vmId)) {
         return false;
      }
      in >> placementType;
      // A placement type that did not parse is left to the stream check at the end; only a number
      // actually read is tested against the range.
      if (in && !InEnumeration(kPrefix, "placementType", placementType, kPlacementTypes)) {
         return false;
      }
      // A VM id that appears twice keeps its last placement type.
      vms[vmId] = placementType;
   }
   if (!StateUpdateBody::GetValue(in, hostId)) {
      return false;
   }
   in >> issueTime;
   // A record is not taken half read.
   if (!in) {
      LogBodyError("%1 Invalid input stream: %2", kPrefix, text);
      return false;
   }
   return true;
}

bool VmReservationRequest::FromString(const std::string& text,
                                      Pelion::Ref<VmReservationRequest>& out) {
   out = new VmReservationRequest();
   return out->Deserialize(text);
}

std::string VmReservationRequest::GetText() const {
   std::ostringstream text;
   text << "hostId=" << hostId << " issueTime=" << issueTime;
   for (const auto& [vmId, placementType] : vms) {
      text << " vmId=" << vmId << " placementType=" << placementType;
   }
   return text.str();
}

} // namespace Csi::Notifications
