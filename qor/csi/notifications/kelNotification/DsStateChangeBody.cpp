// The datastore change record's state-update body.
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/StateUpdateBody.h"
#include "qor/csi/notifications/kelNotification/StateUpdateLog.h"

#include <sstream>

namespace Csi::Notifications {
namespace {

namespace Body = StateUpdateBody;

// Turns a datastore change into message text and back. The fields are told apart by position
// alone, so Serialize and Deserialize must keep the same order; the reporting host and the
// inaccessible reason do not travel. Deserialize fills the record in place and stops at the first
// field it refuses.
constexpr int32_t kDsChangeTypes = 10;
// One past Kessa = 4, as the count above is one past Updated = 9; a new enum value needs its count
// raised.
constexpr int32_t kDatastoreTypes = 5;

std::string OptText(const Pelion::Optional<std::string>& value) {
   return value.IsSet() ? value.GetValue() : std::string();
}

} // namespace

void DsStateChange::Serialize(std::string& out) const {
   std::ostringstream body;
   Body::PutValue(body, path);
   Body::PutOpt(body, kovdMoId);
   body << ' ' << changeType;
   Body::PutOpt(body, dsType);
   Body::PutOpt(body, headPartitionPath);
   Body::PutFlag(body, accessible);
   out = body.str();
}

bool DsStateChange::Deserialize(const std::string& text) {
   std::istringstream in(text);
   // The read goes straight into path, so the old value is kept for the log; it is empty for a
   // record from FromString.
   const std::string before = path;
   if (!Body::GetValue(in, path)) {
      LogBodyError("Error deserializing datastore path: %1 (%2)", before, text);
      return false;
   }
   if (!Body::GetOpt(in, kovdMoId)) {
      LogBodyError("Error deserializing datastore kovdMoId: %1 (%2), ignore update",
                   OptText(kovdMoId), text);
      return false;
   }
   in >> changeType;
   if (!in) {
      LogBodyError("Invalid input stream: changeType");
      return false;
   }
   const char kPrefix[] = "[DsStateChange::Deserialize]";
   if (!InEnumeration(kPrefix, "changeType", changeType, kDsChangeTypes)) {
      return false;
   }
   // The result is not checked here: a failed stream is refused by the check before the last flag.
   Body::GetOpt(in, dsType);
   if (dsType.IsSet() && !InEnumeration(kPrefix, "dsType", dsType.GetValue(), kDatastoreTypes)) {
      return false;
   }
   if (!Body::GetOpt(in, headPartitionPath)) {
      LogBodyError("Error deserializing datastore headPartitionPath: %1 (%2), ignore update",
                   OptText(headPartitionPath), text);
      return false;
   }
   // Only the last flag may be missing or unreadable; a record is not taken half read.
   if (!in) {
      LogBodyError("%1 Invalid input stream: %2", kPrefix, text);
      return false;
   }
   // Reading this after the stream check lets a body that ends before the flag still give true.
   Body::GetFlag(in, accessible);
   return true;
}

// The caller's reference is replaced before the parse, so after false it holds a partly filled
// record.
bool DsStateChange::FromString(const std::string& text, Pelion::Ref<DsStateChange>& out) {
   out = new DsStateChange();
   return out->Deserialize(text);
}

} // namespace Csi::Notifications
