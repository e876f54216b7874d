// Forwarding one event from a slave to its master.
#include "qor/csi/kel/service/EventToMaster.h"

#include "gen/tovan/event/Event.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/service/EventManagerLogger.h"
#include "qor/csi/kel/service/EventManagerOwner.h"
#include "qor/csi/kel/service/EventMsg.h"

namespace Csi {

namespace {

// The runtime serialises only under a named version; every type of an event is in this one.
constexpr char kEventXmlVersion[] = "tovan.version.version1";

int64_t SenderTime() {
   try {
      return Pelion::System::DateTime::UtcNow().ToMicroseconds();
   } catch (const Pelion::Exception& e) {
      LogEvents(Pelion::Service::kLogError, "[EventManagerImpl] Failed to get current utc time: %1",
                e.what());
      return kNoSenderTime;
   }
}

} // namespace

void SendEventToMaster(Tovan::Event::Event* event) {
   EventManagerOwner* owner = GetEventManagerOwner();
   Pelion::Ref<MsgConnection> master;
   if (owner == nullptr || !owner->GetMasterConnection(master) || !master) {
      return;
   }
   // A serialisation failure is a failure to send as well: the local listeners still get the
   // event.
   try {
      const std::string xml = QorOstra::SerializeToXml(event, kEventXmlVersion, false);
      master->AsyncWrite(MakeEventMsg(xml, SenderTime()));
   } catch (const Pelion::Exception& e) {
      LogEvents(Pelion::Service::kLogError, "[EventManagerImpl] Failed to send event to master: %1",
                e.what());
   }
}

} // namespace Csi
