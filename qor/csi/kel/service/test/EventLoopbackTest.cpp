// KELEventMsg over real loopback agent connections: a slave's posts arrive at the master's
// socket in order, and the master's listener reads crafted frames or ends their connection.
#include "gen/tovan/event/EventEx.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "qor/csi/kel/service/EventManagerImpl.h"
#include "qor/csi/kel/service/EventMsg.h"
#include "qor/csi/kel/service/test/EventTestSupport.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using EventTest::EventBody;
using Pelion::Ref;

// Runs both directions of the event message over real sockets in one test. The first half sends
// frames from raw clients to accepted connections and watches what the manager delivers to the
// listener or logs. The second half posts events while the owner reports a master connection, and
// parses the bytes that arrive there. One manager and one listener serve both halves, so the final
// count of events covers both.
Ref<Tovan::Event::EventEx> MakeEvent(const std::string& typeId) {
   Ref<Tovan::Event::EventEx> event(new Tovan::Event::EventEx);
   event->SetEventTypeId(typeId);
   return event;
}

// Reads from the highest byte down, so the hexadecimal bytes 11 00 00 00 give 17 whatever the
// host's byte order. The caller must make sure that four bytes exist from `at` on.
uint32_t LoadLE32(const std::string& bytes, size_t at) {
   uint32_t value = 0;
   for (int i = 3; i >= 0; --i) {
      value = (value << 8) | uint8_t(bytes[at + size_t(i)]);
   }
   return value;
}

TEST(EventLoopback, SlaveSendsInOrderAndMasterReadsOrRefuses) {
   MsgTest::RunWithMsgLib(false, [] {
      Csi::Notifications::Init();
      EventTest::FakeOwner owner;
      Ref<EventTest::EventListener> listener(new EventTest::EventListener);
      EventTest::ListeningScope listening(listener.Get());
      Ref<Csi::EventManagerImpl> manager(new Csi::EventManagerImpl);
      ASSERT_TRUE(manager->Init());
      KelTest::DefaultLogCapture log;

      // The master's side: an accepted connection reads what a raw peer sends.
      MsgTest::TestAcceptor acceptor;
      Ref<Tovan::Event::EventEx> sent = MakeEvent("com.zembla.brl.HA.FromSlave");
      sent->SetChangeTag("host-9:1:7");
      const std::string xml = QorOstra::SerializeToXml(sent.Get(), "tovan.version.version1", false);
      MsgTest::RawClient good(acceptor.port);
      // As the cluster manager names a slave's connection at its hello.
      Ref<MsgConnection> fromSlave = acceptor.accepted->Take();
      ASSERT_TRUE(fromSlave);
      fromSlave->SetPeerId("host-9");
      good.Send(MsgTest::Frame(17, EventBody(uint32_t(xml.size()), -1, xml)));
      ASSERT_TRUE(KelTest::WaitUntil([&] { return listener->Events().size() == 1; }));
      EXPECT_EQ(*listener->Events()[0]->GetChangeTag(), "host-9:1:7");

      MsgTest::RawClient shortFrame(acceptor.port);
      // Eleven body bytes are one short of the 12 that hold the text length and the sender time,
      // so the connection is ended and no event comes of it.
      shortFrame.Send(MsgTest::Frame(17, std::string(11, '\0')));
      EXPECT_TRUE(shortFrame.SeesEnd());
      EXPECT_TRUE(log.WaitFor("[EventManagerImpl] KELEventMsg too short: 11 < 12"));
      EXPECT_TRUE(
          log.WaitFor("[EventManagerImpl] Could not deserialize event msg from 127.0.0.1:"));

      // The slave's side: a real connection to a socket the test reads.
      MsgTest::RawServer master;
      Ref<MsgConnection> toMaster;
      MsgLib::Connect(
          "host-1", "", "127.0.0.1", int32_t(master.port), 10000, [](MsgConnection*) {}, toMaster);
      const int accepted = master.Accept();
      ASSERT_GE(accepted, 0);
      // From here on the owner reports the id host-5 and a master connection, so each post goes
      // out over toMaster as well as to the local listener.
      owner.Set("host-5", toMaster);
      for (int i = 0; i < 3; ++i) {
         manager->PostEvent(MakeEvent("com.zembla.brl.HA.E" + std::to_string(i)));
      }
      const std::string incarnation = std::to_string(manager->GetIncarnation());
      for (int i = 0; i < 3; ++i) {
         SCOPED_TRACE(i);
         const std::string header = MsgTest::RawServer::Receive(accepted, 8);
         ASSERT_EQ(header.size(), 8u);
         EXPECT_EQ(LoadLE32(header, 4), 17u);
         // The first header field counts the whole frame, its 8 header bytes included, so the body
         // is that length less 8.
         const std::string body = MsgTest::RawServer::Receive(accepted, LoadLE32(header, 0) - 8);
         Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(body.size()), 17));
         body.copy(msg->GetBody(), body.size());
         Ref<Tovan::Event::Event> read;
         ASSERT_TRUE(manager->ReadEventMsg(*msg, read));
         const auto* event = dynamic_cast<Tovan::Event::EventEx*>(read.Get());
         ASSERT_NE(event, nullptr);
         EXPECT_EQ(event->GetEventTypeId(), "com.zembla.brl.HA.E" + std::to_string(i));
         // The last number starts at 0 although an event was received earlier: received events
         // keep their sender's tag and use up no sequence number here.
         EXPECT_EQ(*event->GetChangeTag(), "host-5:" + incarnation + ":" + std::to_string(i));
      }
      // Each was delivered locally as well.
      EXPECT_TRUE(KelTest::WaitUntil([&] { return listener->Events().size() == 4; }));
      toMaster->CloseAndWait();
      close(accepted);
   });
}

} // namespace
