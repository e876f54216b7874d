// Fuzz driver: the bodies of KELEventMsg (agent message 17) from a slave through the event
// manager's listener on the master. A message is either read, its event delivered once to the
// local listeners with the connection kept when its change tag is one the master tracks and
// names the sending slave (host-9, as the corpus's tags do), and dropped with the connection
// kept when not; or refused with the connection closed (or, for text that reads as another
// type, a type mismatch passed on). A refused one delivers nothing.
#include "fuzz/FuzzSupport.h"
#include "gen/tovan/event/Event.h"
#include "ostra/Registration.h"
#include "pelion/core/Exception.h"
#include "pelion/system/test/ManualWallClock.h"
#include "qor/common/QorRuvoEventManager.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/service/EventManagerImpl.h"
#include "qor/csi/kel/service/EventMsg.h"
#include "qor/csi/kel/service/test/EventTestSupport.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"

#include <cstring>

namespace {

struct Driver {
   Driver() {
      Ostra::InitTypes();
      Csi::Notifications::Init();
      KelFuzz::Check(manager->Init(), "manager initialised");
      EventTest::EventNotification::AddListener(listener.Get());
   }

   QorTest::StringConfig config{""};
   // Every connection is a registered slave's.
   EventTest::FakeOwner owner;
   // A fixed clock, so that the skew of every input is the same from run to run.
   Pelion::System::Testing::ManualWallClock clock{1700000000000000};
   Pelion::Ref<EventTest::EventListener> listener{new EventTest::EventListener};
   Pelion::Ref<Csi::EventManagerImpl> manager{new Csi::EventManagerImpl};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static Driver driver;
   if (size > MsgLib::kMaxMsgLength - MsgLib::kMsgHdrSize) {
      return 0;
   }
   Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(size), Csi::kEventMsgType));
   std::memcpy(msg->GetBody(), data, size);
   Pelion::Ref<EventTest::RecordingConnection> connection(new EventTest::RecordingConnection);
   const size_t before = driver.listener->Events().size();
   bool mismatch = false;
   try {
      driver.manager->HandleEventMsg(connection.Get(), msg.Get());
   } catch (const Pelion::TypeMismatchException&) {
      mismatch = true;
   }
   const size_t delivered = driver.listener->Events().size() - before;
   KelFuzz::Check(!(mismatch && connection->closed), "one way of refusing");
   bool tracked = false;
   if (!mismatch && !connection->closed) {
      Pelion::Ref<Tovan::Event::Event> event;
      KelFuzz::Check(driver.manager->ReadEventMsg(*msg, event), "kept only when it reads");
      std::string hostId;
      int32_t version = 0;
      int32_t key = 0;
      tracked = QorRuvoEventManager::SplitChangeTag(event->GetChangeTag().GetValue(), hostId,
                                                    version, key) &&
                hostId == connection->GetPeerId();
   }
   KelFuzz::Check(delivered == (tracked ? 1u : 0u),
                  "delivered exactly when read with a tag the master tracks");
   if (delivered == 1) {
      // Touches the event's time, which the skew may have moved.
      driver.listener->Events().back()->GetCreatedTime().ToMicroseconds();
   }
   return 0;
}
