// The state-update bodies of the VM heartbeat and application-state records.
#include "qor/csi/notifications/kelNotification/StateUpdateBody.h"
#include "qor/csi/notifications/kelNotification/StateUpdateLog.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <sstream>

namespace Csi::Notifications {
namespace {

namespace Body = StateUpdateBody;

// Guest heartbeat statuses, application heartbeat statuses, tools statuses, application states.
constexpr int32_t kGuestHeartbeatStatuses = 4;
// Counts are exclusive upper bounds for InEnumeration: 3 accepts 0, 1 and 2. When an enumeration
// grows, its count must grow too, or the reader refuses the new value.
constexpr int32_t kAppHeartbeatStatuses = 3;
constexpr int32_t kToolsStatuses = 4;
constexpr int32_t kAppStates = 3;

// Read as a number: any value but 0 is true.
void GetNumberFlag(std::istream& in, TriStateFlag& flag) {
   // An unset flag, like an unreadable one, leaves the caller's value as it was.
   if (!Body::GetBool(in)) {
      return;
   }
   // Read as an integer because extracting a 2 into a bool would fail the stream; here it becomes
   // kFlagTrue.
   int32_t value = 0;
   in >> value;
   if (in) {
      flag = ToFlag(value != 0);
   }
}

bool HeartbeatInRange(const Pelion::Optional<int32_t>& value, const char* prefix, const char* field,
                      int32_t count) {
   // An unset field passes, as there is no number to check.
   return !value.IsSet() || InEnumeration(prefix, field, value.GetValue(), count);
}

} // namespace

void VmHeartbeatStateChange::Serialize(std::string& out) const {
   std::ostringstream body;
   // The body has no field names, so Deserialize must read in exactly this order. With guestHB 2
   // and the other four fields unset, " 1 2 0 0 0 0" follows the id.
   Body::PutValue(body, id);
   Body::PutOpt(body, guestHB);
   Body::PutFlag(body, guestKernelCrashed);
   Body::PutOpt(body, appHB);
   Body::PutOpt(body, toolsStatus);
   Body::PutFlag(body, onlineStandby);
   out = body.str();
}

bool VmHeartbeatStateChange::Deserialize(const std::string& text) {
   std::istringstream in(text);
   // Kept because the read below writes into id; the error line reports the id held before it.
   const std::string before = id;
   if (!Body::GetValue(in, id)) {
      LogBodyError("Error deserializing vmId from VmHeartbeatChange : %1 (%2)", before, text);
      return false;
   }
   // The results can be ignored: for a number GetOpt returns true even on failure. A failed stream
   // stays failed and later reads store nothing, so the one check after the last field covers all
   // five.
   Body::GetOpt(in, guestHB);
   GetNumberFlag(in, guestKernelCrashed);
   Body::GetOpt(in, appHB);
   Body::GetOpt(in, toolsStatus);
   GetNumberFlag(in, onlineStandby);
   if (!in) {
      LogBodyError("Error deserializing VmHeartbeatStateChange message: %1", text);
      return false;
   }
   const char kPrefix[] = "[VmHeartbeatStateChange::Deserialize]";
   // Runs after the fields are stored, so a false answer leaves the refused number in the record.
   // The first field out of range ends the check and is the one logged.
   return HeartbeatInRange(guestHB, kPrefix, "guestHB", kGuestHeartbeatStatuses) &&
          HeartbeatInRange(appHB, kPrefix, "appHB", kAppHeartbeatStatuses) &&
          HeartbeatInRange(toolsStatus, kPrefix, "toolsStatus", kToolsStatuses);
}

bool VmHeartbeatStateChange::FromString(const std::string& text,
                                        Pelion::Ref<VmHeartbeatStateChange>& out) {
   // The record is handed out before it is read, so out is replaced even on false and may then be
   // half filled.
   out = new VmHeartbeatStateChange();
   return out->Deserialize(text);
}

void VmAppStateChange::Serialize(std::string& out) const {
   std::ostringstream body;
   Body::PutValue(body, id);
   Body::PutOpt(body, appState);
   out = body.str();
}

bool VmAppStateChange::Deserialize(const std::string& text) {
   std::istringstream in(text);
   const std::string before = id;
   if (!Body::GetValue(in, id)) {
      LogBodyError("Error deserializing vmId from VmAppStateChange : %1 (%2)", before, text);
      return false;
   }
   Body::GetOpt(in, appState);
   if (!in) {
      LogBodyError("Error deserializing VmAppStateChange message: %1", text);
      return false;
   }
   // The stream is good by now, so this only refuses a readable number outside 0 to 2.
   return HeartbeatInRange(appState, "[VmAppStateChange::Deserialize]", "appState", kAppStates);
}

bool VmAppStateChange::FromString(const std::string& text, Pelion::Ref<VmAppStateChange>& out) {
   out = new VmAppStateChange();
   return out->Deserialize(text);
}

} // namespace Csi::Notifications
