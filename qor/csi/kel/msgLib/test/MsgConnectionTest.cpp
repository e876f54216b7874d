// Connections over real loopback TCP: crafted frames from a raw client and what the accepted
// connection makes of them, ordered writes, closing, and refused connections.
#include "pelion/core/Exception.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using MsgTest::Describe;
using MsgTest::Frame;
using MsgTest::Header;
using MsgTest::RawClient;
using Pelion::Ref;

constexpr uint32_t kLargestBody = 2000000 - 8;

std::string LargeBody() {
   std::string body(kLargestBody, '\0');
   for (size_t i = 0; i < body.size(); ++i) {
      body[i] = char(i * 31 + i / 9973);
   }
   return body;
}

// Listeners for the table: 1 and 2 record the message, 3 records it and throws, 9 records
// whether the largest body arrived intact; 4 has none.
void RegisterTableListeners(const std::shared_ptr<MsgTest::Events>& events) {
   auto record = [events](MsgConnection*, MsgLib::Msg* msg) { events->Add(Describe(msg)); };
   MsgLib::RegisterMsgTypeListener(1, record);
   MsgLib::RegisterMsgTypeListener(2, record);
   MsgLib::RegisterMsgTypeListener(3, [events](MsgConnection*, MsgLib::Msg* msg) {
      events->Add(Describe(msg));
      throw Pelion::InvalidStateException("listener refused");
   });
   MsgLib::RegisterMsgTypeListener(9, [events](MsgConnection*, MsgLib::Msg* msg) {
      static const std::string expected = LargeBody();
      events->Add(std::string("9:") + (std::string(msg->GetBody(), msg->GetBodyLength()) == expected
                                           ? "intact"
                                           : "damaged"));
   });
}

// Each row goes over a connection of its own: the raw client sends the pieces one by one, then
// (unless the server ended the connection itself) ends its side, which the server reads as
// the peer going away. The events are the listeners' and the dead-connection callback's, up
// to the connection's destruction.
TEST(MsgConnection, DispatchesOrRefusesWhatThePeerSends) {
   MsgTest::RunWithMsgLib(false, [] {
      const std::string hello = Frame(1, "hello");
      const struct Case {
         const char* name;
         std::vector<std::string> pieces;
         std::vector<std::string> events;
         bool endsItself;
         bool closed;
         const char* logLine;
      } cases[] = {
          {"two frames at once",
           {Frame(1, "aa") + Frame(2, "bb")},
           {"1:aa", "2:bb", "dead"},
           false,
           false,
           nullptr},
          {"frame in three pieces, the header cut",
           {hello.substr(0, 3), hello.substr(3, 7), hello.substr(10)},
           {"1:hello", "dead"},
           false,
           false,
           nullptr},
          {"total length 8", {Header(8, 2)}, {"2:", "dead"}, false, false, nullptr},
          {"total length 7",
           {Header(7, 1) + Frame(1, "never")},
           {"dead"},
           true,
           false,
           "MsgStream::ReadComplete: message of length 7 > 2000000"},
          {"total length 2,000,001",
           {Header(2000001, 1) + "body"},
           {"dead"},
           true,
           false,
           "MsgStream::ReadComplete: message of length 2000001 > 2000000"},
          {"total length 2,000,000",
           {Frame(9, LargeBody())},
           {"9:intact", "dead"},
           false,
           false,
           nullptr},
          {"no listener",
           {Frame(4, "x") + Frame(1, "next")},
           {"1:next", "dead"},
           false,
           false,
           "[MsgConnectionImpl::DispatchMsg] No listener for message 4"},
          {"type 100",
           {Frame(100, "x") + Frame(1, "never")},
           {"dead"},
           true,
           true,
           "[MsgConnectionImpl::DispatchMsg] Msg type too large (100 >= 100)"},
          {"throwing listener",
           {Frame(1, "a") + Frame(3, "boom") + Frame(1, "never")},
           {"1:a", "3:boom"},
           true,
           true,
           "[MsgConnectionImpl::DispatchMsg] Message callback error listener refused\n"},
      };
      KelTest::DefaultLogCapture log;
      MsgTest::TestAcceptor server;
      RegisterTableListeners(server.events);
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         const size_t firstEvent = server.events->Size();
         const int destroyed = log.Count("Destroying connection");
         RawClient client(server.port);
         Ref<MsgConnection> accepted = server.accepted->Take();
         ASSERT_TRUE(accepted);
         for (const std::string& piece : c.pieces) {
            client.Send(piece);
         }
         if (c.endsItself) {
            EXPECT_TRUE(client.SeesEnd());
         } else {
            client.EndSending();
            EXPECT_TRUE(server.events->WaitFor(firstEvent + c.events.size()));
         }
         EXPECT_EQ(accepted->IsClosed(), c.closed);
         accepted = nullptr;
         // The read side holds the connection until its last completion: after that nothing
         // more can happen to it.
         EXPECT_TRUE(KelTest::WaitUntil(
             [&] { return log.Count("Destroying connection") == destroyed + 1; }));
         const std::vector<std::string> all = server.events->All();
         EXPECT_EQ(std::vector<std::string>(all.begin() + long(firstEvent), all.end()), c.events);
         if (c.logLine != nullptr) {
            EXPECT_EQ(log.Count(c.logLine), 1) << log.Text();
         }
      }
      // The throwing listener's line carries the exception's backtrace after the message.
      const std::vector<std::string> thrown = log.Find("Message callback error listener refused");
      ASSERT_EQ(thrown.size(), 1u);
      EXPECT_GT(thrown[0].size() - thrown[0].find("refused\n"), 40u) << thrown[0];
   });
}

// The acceptor's callback refuses the connection: it is never read and goes away.
TEST(MsgConnection, RefusedByTheAcceptCallbackIsNeverRead) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      auto events = std::make_shared<MsgTest::Events>();
      MsgLib::RegisterMsgTypeListener(
          1, [events](MsgConnection*, MsgLib::Msg* msg) { events->Add(Describe(msg)); });
      uint32_t port = uint32_t(KelTest::FreeLoopbackPort());
      Ref<MsgLib::Acceptor> acceptor;
      MsgLib::CreateAcceptor(
          "127.0.0.1", port,
          [events](MsgLib::Acceptor*, MsgConnection*, MsgLib::DeadCallback&) {
             events->Add("accepted");
          },
          MsgLib::HostAddressCheck(), acceptor);
      RawClient client(port);
      client.Send(Frame(1, "unread"));
      EXPECT_TRUE(client.SeesEnd());
      EXPECT_TRUE(log.WaitFor("[AcceptorImpl::FinishAccept] Null functor"));
      EXPECT_TRUE(log.WaitFor("Destroying connection"));
      EXPECT_EQ(events->Joined(), "accepted");
      acceptor->Close();
   });
}

// The peer receives the frames byte for byte in the order of the calls; writes into a closed
// connection fail, and the failure drops the queued ones.
TEST(MsgConnection, WritesLeaveInCallOrder) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      MsgTest::RawServer peer;
      Ref<MsgConnection> connection;
      MsgLib::Connect(
          "peer", "", "127.0.0.1", int32_t(peer.port), 10000, [](MsgConnection*) {}, connection);
      const int accepted = peer.Accept();
      ASSERT_GE(accepted, 0);
      const std::string big(50000, 'b');
      const Ref<MsgLib::Msg> messages[] = {MsgTest::MakeMsg(21, "first"), MsgTest::MakeMsg(22, big),
                                           MsgTest::MakeMsg(23, "")};
      for (const Ref<MsgLib::Msg>& msg : messages) {
         connection->AsyncWrite(msg);
      }
      const std::string expected = Frame(21, "first") + Frame(22, big) + Frame(23, "");
      EXPECT_TRUE(MsgTest::RawServer::Receive(accepted, expected.size()) == expected);
      close(accepted);

      connection->Close();
      for (const Ref<MsgLib::Msg>& msg : messages) {
         connection->AsyncWrite(msg);
      }
      EXPECT_TRUE(log.WaitFor("- pending writes dropped"));
      // Only the test holds them once the queue is gone.
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         for (const Ref<MsgLib::Msg>& msg : messages) {
            if (msg->GetRefCount() != 1) {
               return false;
            }
         }
         return true;
      }));
   });
}

// CloseAndWait returns only once the running listener has; afterwards the closed connection
// gets no dead-connection callback when its stream ends.
TEST(MsgConnection, CloseAndWaitWaitsForTheRunningListener) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      MsgTest::TestAcceptor server;
      auto listenerEntered = std::make_shared<KelTest::ThreadTestFlag>();
      auto release = std::make_shared<KelTest::ThreadTestFlag>();
      MsgLib::RegisterMsgTypeListener(
          1, [listenerEntered, release, events = server.events](MsgConnection*, MsgLib::Msg*) {
             listenerEntered->Raise();
             release->WaitFor();
             events->Add("listener done");
          });
      RawClient client(server.port);
      Ref<MsgConnection> accepted = server.accepted->Take();
      ASSERT_TRUE(accepted);
      client.Send(Frame(1, "hold"));
      ASSERT_TRUE(listenerEntered->WaitFor());
      KelTest::ThreadTestFlag closed;
      std::thread closer([&] {
         accepted->CloseAndWait();
         server.events->Add("closed");
         closed.Raise();
      });
      EXPECT_FALSE(closed.WaitFor(KelTest::kMustNotHappen));
      release->Raise();
      EXPECT_TRUE(closed.WaitFor());
      closer.join();
      EXPECT_TRUE(client.SeesEnd());
      accepted = nullptr;
      EXPECT_TRUE(log.WaitFor("Destroying connection"));
      EXPECT_EQ(server.events->Joined(), "listener done,closed");
   });
}

// A listener that throws what is no std::exception ends the connection like any other that
// throws, and leaves no callback marked running for CloseAndWait to wait on.
TEST(MsgConnection, AListenerThrowingANonStandardValueLeavesNothingToWaitFor) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      MsgTest::TestAcceptor server;
      MsgLib::RegisterMsgTypeListener(5, [events = server.events](MsgConnection*, MsgLib::Msg*) {
         events->Add("thrown");
         throw 42;
      });
      RawClient client(server.port);
      Ref<MsgConnection> accepted = server.accepted->Take();
      ASSERT_TRUE(accepted);
      client.Send(Frame(5, "boom") + Frame(5, "never"));
      EXPECT_TRUE(client.SeesEnd());
      EXPECT_TRUE(accepted->IsClosed());
      EXPECT_EQ(
          log.Count(
              "[MsgConnectionImpl::DispatchMsg] Message callback error: an unknown exception"),
          1)
          << log.Text();
      KelTest::ThreadTestFlag closed;
      std::thread closer([&] {
         accepted->CloseAndWait();
         closed.Raise();
      });
      EXPECT_TRUE(closed.WaitFor());
      closer.join();
      accepted = nullptr;
      EXPECT_TRUE(log.WaitFor("Destroying connection"));
      EXPECT_EQ(server.events->Joined(), "thrown");
   });
}

} // namespace
