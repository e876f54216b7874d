// The event manager without a thread pool: stamping, the posting step on master and slave,
// and what it makes of the KELEventMsg a slave sends.
#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostEventArgument.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "pelion/system/test/ManualWallClock.h"
#include "qor/common/QorXml.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/service/EventArguments.h"
#include "qor/csi/kel/service/EventManagerImpl.h"
#include "qor/csi/kel/service/EventMsg.h"
#include "qor/csi/kel/service/test/EventTestSupport.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using EventTest::EventBody;
using Pelion::Ref;
using Tovan::Event::Event;

// Drives the event manager by direct calls, with a manual clock, a fake owner and recording
// connections in place of real time, cluster state and sockets. Outgoing events go through
// DoPostEvent, which gives them a key and a tag, writes them to the master connection if the owner
// has one, and delivers them locally. Incoming ones go through HandleEventMsg, which parses the
// message, draws a key from the same counter, corrects the creation time and delivers. Results are
// read from the listener, the connections and the captured log.
constexpr int64_t kNow = 1700000000000000;
// Differs from kNow, so that a kept or shifted creation time can be told from one stamped afresh.
constexpr int64_t kCreated = 1600000000000000;

Ref<Tovan::Event::EventEx> MakeEvent(const char* typeId) {
   Ref<Tovan::Event::EventEx> event(new Tovan::Event::EventEx);
   event->SetEventTypeId(typeId);
   event->SetCreatedTime(Pelion::System::DateTime(kCreated, false));
   return event;
}

// Takes the type and the raw body as given, so that a test can choose a foreign type or lengths
// that do not agree.
Ref<MsgLib::Msg> MsgOf(uint32_t type, const std::string& body) {
   Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(body.size()), type));
   body.copy(msg->GetBody(), body.size());
   return msg;
}

// Gives each test its own manager, listener, owner and clock. Members are built in the order of
// declaration and destroyed in reverse, so the configuration, owner and clock are in place before
// the manager is made and go away after the fixture has dropped its reference to it.
class EventManager : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      Ostra::InitTypes();
      Csi::Notifications::Init();
   }
   void SetUp() override { ASSERT_TRUE(manager->Init()); }

   QorTest::StringConfig config{""};
   EventTest::FakeOwner owner;
   Pelion::System::Testing::ManualWallClock clock{kNow};
   Ref<EventTest::EventListener> listener{new EventTest::EventListener};
   EventTest::ListeningScope listening{listener.Get()};
   Ref<Csi::EventManagerImpl> manager{new Csi::EventManagerImpl};
};

TEST_F(EventManager, StampsTheHostOnceItsIdIsKnown) {
   KelTest::DefaultLogCapture log;
   Ref<Tovan::Event::EventEx> early = MakeEvent("com.zembla.brl.HA.Early");
   // Before SetHostId there is no id to stamp: the event stays without a host argument, and the
   // logged line shows its vm, host and tag fields empty.
   manager->PrepareEvent(early.Get());
   EXPECT_EQ(early->GetHost(), nullptr);
   EXPECT_TRUE(log.Contains("[EventManagerImpl] Event logged when not part of a cluster: "
                            "EventEx=com.zembla.brl.HA.Early vm= host= tag="))
       << log.Text();

   manager->SetHostId("host-3");
   Ref<Tovan::Event::EventEx> later = MakeEvent("com.zembla.brl.HA.Later");
   manager->PrepareEvent(later.Get());
   ASSERT_NE(later->GetHost(), nullptr);
   EXPECT_EQ(later->GetHost()->GetHost()->GetId(), "host-3");
}

TEST_F(EventManager, ReadsTheSkewThresholdInSeconds) {
   // The setting is in seconds and the threshold in microseconds. Without a setting it is 15
   // seconds; 0 and -3 are taken as they stand and give 0 and -3000000; 2147483648 is one more
   // than a signed 32-bit number can hold and falls back to 15000000.
   const struct Case {
      const char* setting;
      int64_t threshold;
   } cases[] = {{"", 15000000},
                {"<kel><event><clockSkewThresholdSeconds>0</clockSkewThresholdSeconds></event>"
                 "</kel>",
                 0},
                {"<kel><event><clockSkewThresholdSeconds>-3</clockSkewThresholdSeconds></event>"
                 "</kel>",
                 -3000000},
                {"<kel><event><clockSkewThresholdSeconds>2147483648</clockSkewThresholdSeconds>"
                 "</event></kel>",
                 15000000}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.setting);
      QorTest::StringConfig setting(c.setting);
      Ref<Csi::EventManagerImpl> made(new Csi::EventManagerImpl);
      ASSERT_TRUE(made->Init());
      EXPECT_EQ(made->GetClockSkewThreshold(), c.threshold);
   }
}

// On the master (no master connection) nothing is sent; keys and sequence numbers count from 0; a
// tag made before the host id is known begins with ":".
TEST_F(EventManager, PostsOnTheMasterToTheLocalListenersOnly) {
   manager->DoPostEvent(MakeEvent("com.zembla.brl.HA.A"));
   // The null connection makes this host the master. The owner's id shows in the tag of the next
   // event, without a call to SetHostId.
   owner.Set("host-3", nullptr);
   manager->DoPostEvent(MakeEvent("com.zembla.brl.HA.B"));

   const auto events = listener->Events();
   ASSERT_EQ(events.size(), 2u);
   const std::string incarnation = std::to_string(manager->GetIncarnation());
   EXPECT_EQ(events[0]->GetKey(), 0);
   EXPECT_EQ(*events[0]->GetChangeTag(), ":" + incarnation + ":0");
   EXPECT_EQ(events[1]->GetKey(), 1);
   EXPECT_EQ(*events[1]->GetChangeTag(), "host-3:" + incarnation + ":1");
}

TEST_F(EventManager, PostsOnASlaveToTheMasterAndLocally) {
   Ref<EventTest::RecordingConnection> master(new EventTest::RecordingConnection);
   owner.Set("host-5", master);
   KelTest::DefaultLogCapture log;
   manager->DoPostEvent(MakeEvent("com.zembla.brl.HA.Sent"));
   // With a time that cannot be converted the message is still sent, carrying -1 as its sender
   // time, and the failure is logged.
   clock.Set(EventTest::kUnconvertibleUs);
   manager->DoPostEvent(MakeEvent("com.zembla.brl.HA.NoClock"));
   // The refused write is logged and does not stop local delivery, hence two recorded messages but
   // three events at the listener.
   master->failWrites = true;
   manager->DoPostEvent(MakeEvent("com.zembla.brl.HA.Refused"));

   ASSERT_EQ(master->written.size(), 2u);
   for (size_t i = 0; i < 2; ++i) {
      const MsgLib::Msg& msg = *master->written[i];
      EXPECT_EQ(msg.GetType(), 17u);
      std::string xml;
      int64_t sender = 0;
      ASSERT_TRUE(Csi::ParseEventMsg(msg, xml, sender));
      EXPECT_EQ(sender, i == 0 ? kNow : -1);
      const Ref<Ostra::Any> read = QorOstra::DeserializeFromXml(xml, false);
      const auto* event = dynamic_cast<Tovan::Event::EventEx*>(read.Get());
      ASSERT_NE(event, nullptr) << xml;
      EXPECT_EQ(event->GetEventTypeId(),
                i == 0 ? "com.zembla.brl.HA.Sent" : "com.zembla.brl.HA.NoClock");
      EXPECT_EQ(*event->GetChangeTag(),
                "host-5:" + std::to_string(manager->GetIncarnation()) + ":" + std::to_string(i));
   }
   EXPECT_TRUE(log.Contains("[EventManagerImpl] Failed to get current utc time: Invalid argument"))
       << log.Text();
   EXPECT_TRUE(log.Contains("[EventManagerImpl] Failed to send event to master: IO error: write "
                            "refused"))
       << log.Text();
   EXPECT_EQ(listener->Events().size(), 3u);
}

// The event reads back with a fresh key of this manager, the sender's tag, and its creation
// time moved by the skew.
TEST_F(EventManager, DeliversWhatASlaveSendsOnTheMastersClock) {
   Ref<Tovan::Event::EventEx> sent = MakeEvent("com.zembla.brl.HA.FromSlave");
   sent->SetKey(42);
   sent->SetChangeTag("host-9:1:7");
   Csi::SetEventHost(sent.Get(), "host-9");
   const std::string xml = QorOstra::SerializeToXml(sent.Get(), "tovan.version.version1", false);
   Ref<EventTest::RecordingConnection> slave(new EventTest::RecordingConnection);

   // The sender's clock is 20 seconds behind the master's, more than the default threshold of 15,
   // so the creation time moves forward by 20000000 microseconds. The next message has no sender
   // time, so its creation time stays.
   manager->HandleEventMsg(slave.Get(), Csi::MakeEventMsg(xml, kNow - 20000000).Get());
   manager->HandleEventMsg(slave.Get(), Csi::MakeEventMsg(xml, Csi::kNoSenderTime).Get());
   // Type 16 is not the event message's 17, so it is passed over: no event and, unlike an
   // unreadable event message, no closed connection.
   manager->HandleEventMsg(slave.Get(), MsgOf(16, "").Get());

   const auto events = listener->Events();
   ASSERT_EQ(events.size(), 2u);
   EXPECT_EQ(events[0]->GetKey(), 0);
   EXPECT_EQ(events[1]->GetKey(), 1);
   EXPECT_EQ(*events[0]->GetChangeTag(), "host-9:1:7");
   EXPECT_EQ(events[0]->GetHost()->GetHost()->GetId(), "host-9");
   EXPECT_EQ(events[0]->GetCreatedTime().ToMicroseconds(), kCreated + 20000000);
   EXPECT_EQ(events[1]->GetCreatedTime().ToMicroseconds(), kCreated);
   EXPECT_FALSE(slave->closed);
}

// Message threads and the posting step draw keys at the same time.
TEST_F(EventManager, KeysStayUniqueAcrossPostsAndReceivedEvents) {
   Ref<Tovan::Event::EventEx> sent = MakeEvent("com.zembla.brl.HA.R");
   sent->SetChangeTag("host-9:1:7");
   const std::string xml = QorOstra::SerializeToXml(sent.Get(), "tovan.version.version1", false);
   const Ref<MsgLib::Msg> msg = Csi::MakeEventMsg(xml, Csi::kNoSenderTime);
   constexpr int kThreads = 4;
   constexpr int kEach = 50;
   std::vector<std::thread> readers;
   for (int t = 0; t < kThreads; ++t) {
      readers.emplace_back([&] {
         Ref<EventTest::RecordingConnection> slave(new EventTest::RecordingConnection);
         for (int i = 0; i < kEach; ++i) {
            manager->HandleEventMsg(slave.Get(), msg.Get());
         }
      });
   }
   for (int i = 0; i < kEach; ++i) {
      manager->DoPostEvent(MakeEvent("com.zembla.brl.HA.P"));
   }
   // Both calls deliver before they return, so once the readers are joined the listener holds all
   // the events.
   for (std::thread& reader : readers) {
      reader.join();
   }
   std::set<int> keys;
   for (const Ref<Event>& event : listener->Events()) {
      keys.insert(event->GetKey());
   }
   // The set drops duplicates, so a size of (4 + 1) * 50 = 250 proves that no key was given twice;
   // 249 as the largest, with keys counting from 0, proves that none was skipped.
   EXPECT_EQ(keys.size(), size_t((kThreads + 1) * kEach));
   EXPECT_EQ(*keys.rbegin(), (kThreads + 1) * kEach - 1);
}

TEST_F(EventManager, ClosesTheConnectionOfAMessageThatDoesNotRead) {
   // The first case is shorter than the 12 fixed bytes. The second has agreeing lengths but no
   // text to read an event from. The third states 9 bytes of text where 4 follow, so 12 + 4 = 16
   // is compared with 12 + 9 = 21. The last has agreeing lengths around text that is not XML. A
   // null line means that no message about lengths is expected.
   const struct Case {
      const char* name;
      std::string body;
      const char* line;
   } cases[] = {
       {"total 19", std::string(11, '\0'), "KELEventMsg too short: 11 < 12"},
       {"total 20, no text", EventBody(0, kNow, ""), nullptr},
       {"wrong length", EventBody(9, kNow, "<x/>"), "KELEventMsg wrong length: 16 != 21"},
       {"not XML", EventBody(6, kNow, "<event"), nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      Ref<EventTest::RecordingConnection> slave(new EventTest::RecordingConnection);
      manager->HandleEventMsg(slave.Get(), MsgOf(17, c.body).Get());
      EXPECT_TRUE(slave->closed);
      if (c.line != nullptr) {
         EXPECT_TRUE(log.Contains(c.line)) << log.Text();
      }
      EXPECT_TRUE(log.Contains("[EventManagerImpl] Could not deserialize event msg from "
                               "192.0.2.7:8182"))
          << log.Text();
   }
   EXPECT_TRUE(listener->Events().empty());
}

TEST_F(EventManager, PassesOnTextThatReadsAsSomethingElse) {
   // This event only serves to make a host argument, which is then serialized alone: readable XML
   // of a known type that is not an event.
   Ref<Event> carrier(new Event);
   Csi::SetEventHost(carrier.Get(), "host-9");
   Ref<Tovan::Event::HostEventArgument> other(carrier->GetHost());
   const std::string xml = QorOstra::SerializeToXml(other.Get(), "tovan.version.version1", false);
   Ref<EventTest::RecordingConnection> slave(new EventTest::RecordingConnection);
   // The mismatch leaves HandleEventMsg as an exception for its caller, whereas text that cannot
   // be read at all is dealt with inside by closing the connection.
   EXPECT_THROW(manager->HandleEventMsg(slave.Get(), Csi::MakeEventMsg(xml, kNow).Get()),
                Pelion::TypeMismatchException);
   EXPECT_TRUE(listener->Events().empty());
}

} // namespace
