// Peers that do not say who they are: silent, trickling and half-way TLS handshakes hold no
// thread and end at their time limit, the caps on unidentified connections, the wait for the
// first message, and outgoing handshakes that get no answer.
#include "pelion/core/Exception.h"
#include "qor/csi/kel/agentBase/LogErrorTable.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using MsgTest::ConnectFrom;
using MsgTest::Describe;
using MsgTest::Events;
using MsgTest::Frame;
using MsgTest::RawClient;
using Pelion::Ref;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The first record a real TLS client sends: the openssl tool's ClientHello, caught by a raw
// listener that then closes.
std::string CaptureClientHello() {
   MsgTest::RawServer listener;
   std::thread client([port = listener.port] {
      const std::string command =
          "timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
          " < /dev/null > /dev/null 2>&1";
      EXPECT_NE(std::system(command.c_str()), -1);
   });
   std::string hello;
   const int accepted = listener.Accept();
   if (accepted >= 0) {
      const std::string header = MsgTest::RawServer::Receive(accepted, 5);
      if (header.size() == 5) {
         const size_t length = size_t(uint8_t(header[3])) << 8 | uint8_t(header[4]);
         hello = header + MsgTest::RawServer::Receive(accepted, length);
      }
      close(accepted);
   }
   client.join();
   return hello;
}

// Sends one byte a second to each socket (of a TLS record header) until it goes.
class Trickler {
public:
   explicit Trickler(std::vector<int> sockets)
       : thread([this, sockets] {
            const char bytes[] = {'\x16', '\x03', '\x01', '\x02', '\x00', '\x01'};
            std::unique_lock<std::mutex> hold(mutex);
            for (size_t next = 0; !stopping; ++next) {
               for (int fd : sockets) {
                  // The other end may have closed already: errors are expected.
                  send(fd, &bytes[next % sizeof bytes], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
               }
               changed.wait_for(hold, std::chrono::seconds(1), [this] { return stopping; });
            }
         }) {}
   ~Trickler() {
      {
         std::lock_guard<std::mutex> hold(mutex);
         stopping = true;
      }
      changed.notify_all();
      thread.join();
   }

private:
   std::mutex mutex;
   std::condition_variable changed;
   bool stopping = false;
   std::thread thread;
};

// 110 connections from one address that never finish a handshake hold no thread: a genuine
// peer's handshake and ping are answered within a second while every one of them is still
// open, and each is closed once its time limit has passed, logged as the bad-sender limit
// allows (five lines for one address within the interval).
TEST(MsgFlood, AGenuinePeerGetsThroughSilentTricklingAndStalledHandshakes) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      const milliseconds limit(2000);
      MsgLib::ConnectionLimits limits;
      limits.handshakeTimeoutUs = limit.count() * 1000;
      // Every one held: a refused connection would hold nothing.
      limits.maxUnidentifiedPerAddress = 200;
      limits.maxUnidentified = 200;
      MsgLib::SetConnectionLimits(limits);
      const std::string hello = CaptureClientHello();
      ASSERT_GT(hello.size(), 5u);
      ASSERT_EQ(hello[0], '\x16');
      ASSERT_EQ(hello[5], '\x01') << "not a ClientHello";

      MsgTest::TestAcceptor server;
      MsgLib::RegisterMsgTypeListener(15, [](MsgConnection* connection, MsgLib::Msg* msg) {
         connection->AsyncWrite(
             MsgTest::MakeMsg(16, std::string(msg->GetBody(), msg->GetBodyLength())));
      });
      auto replies = std::make_shared<Events>();
      MsgLib::RegisterMsgTypeListener(
          16, [replies](MsgConnection*, MsgLib::Msg* msg) { replies->Add(Describe(msg)); });

      const struct {
         const char* kind;
         size_t count;
      } kinds[] = {{"silent", 50}, {"trickling", 50}, {"stalled half-way", 10}};
      std::vector<std::unique_ptr<RawClient>> clients;
      std::vector<std::string> names;
      std::vector<Clock::time_point> connectedAt;
      std::vector<int> trickling;
      for (size_t k = 0; k < std::size(kinds); ++k) {
         for (size_t i = 0; i < kinds[k].count; ++i) {
            // Before the connect: the accept, where the limit starts, may beat its return.
            connectedAt.push_back(Clock::now());
            clients.push_back(ConnectFrom("127.0.0.2", server.port));
            names.push_back(std::string(kinds[k].kind) + " #" + std::to_string(i));
            if (k == 1) {
               trickling.push_back(clients.back()->fd);
            } else if (k == 2) {
               clients.back()->Send(hello);
            }
         }
      }
      Trickler trickler(trickling);

      const Clock::time_point start = Clock::now();
      Ref<MsgConnection> genuine;
      ASSERT_NO_THROW(MsgLib::Connect(
          "host-7", MsgTest::TestThumbprint(), "127.0.0.1", int32_t(server.port), 1000,
          [](MsgConnection*) {}, genuine));
      genuine->AsyncRead();
      const std::string body = "0123456789abcdef";
      genuine->AsyncWrite(MsgTest::MakeMsg(15, body));
      EXPECT_EQ(replies->WaitForNth(0, milliseconds(1000)), "16:" + body);
      const Clock::time_point answered = Clock::now();
      EXPECT_LT(answered - start, milliseconds(1000));

      const auto ends =
          MsgTest::WaitForEnds(clients, connectedAt.back() + limit + milliseconds(3000));
      for (size_t i = 0; i < clients.size(); ++i) {
         SCOPED_TRACE(names[i]);
         ASSERT_TRUE(ends[i]) << "still open";
         EXPECT_GE(*ends[i] - connectedAt[i], limit);
         EXPECT_GT(*ends[i], answered);
         EXPECT_LT(*ends[i] - connectedAt.back(), limit + milliseconds(1500));
      }
      EXPECT_EQ(log.Count("[AcceptorImpl::HandshakeTimedOut] Closing connection from "
                          "127.0.0.2: no TLS handshake within 2000 ms"),
                5)
          << log.Text();
      EXPECT_EQ(log.Count("HandshakeTimedOut"), 5);
      EXPECT_EQ(log.Count("creating ssl stream or doing handshake"), 0) << log.Text();
      genuine->Close();
   });
}

// Beyond three unidentified connections from one address, or five in all, a connection is
// closed at once and never reaches the owner; a first message or the end of a connection
// gives its place back.
TEST(MsgFlood, UnidentifiedConnectionsAreCappedPerAddressAndInAll) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      MsgLib::ConnectionLimits limits;
      limits.maxUnidentifiedPerAddress = 3;
      limits.maxUnidentified = 5;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::TestAcceptor server;
      auto received = std::make_shared<Events>();
      MsgLib::RegisterMsgTypeListener(
          40, [received](MsgConnection*, MsgLib::Msg* msg) { received->Add(Describe(msg)); });

      std::vector<std::unique_ptr<RawClient>> clients;
      // Opens one that the owner must get, or one that must be closed at once instead.
      auto open = [&](const char* address, bool held, const char* what) {
         SCOPED_TRACE(what);
         clients.push_back(ConnectFrom(address, server.port));
         if (held) {
            EXPECT_TRUE(server.accepted->Take());
            return;
         }
         EXPECT_TRUE(clients.back()->SeesEnd());
         EXPECT_FALSE(server.accepted->Take(KelTest::kMustNotHappen));
      };
      open("127.0.0.2", true, "first from one address");
      open("127.0.0.2", true, "second");
      open("127.0.0.2", true, "third");
      open("127.0.0.2", false, "fourth from one address");
      open("127.0.0.3", true, "fourth in all");
      open("127.0.0.3", true, "fifth in all");
      open("127.0.0.4", false, "sixth in all");

      clients[0]->Send(Frame(40, "me"));
      EXPECT_EQ(received->WaitForNth(0), "40:me");
      open("127.0.0.4", true, "after a first message");
      clients[4].reset();
      EXPECT_EQ(server.events->WaitForNth(0), "dead");
      open("127.0.0.4", true, "after an end");
      open("127.0.0.4", false, "five again");

      EXPECT_EQ(log.Count("[AcceptorImpl::AcceptComplete] Refusing connection from 127.0.0.2: "
                          "too many connections not identified yet"),
                1)
          << log.Text();
      EXPECT_EQ(log.Count("Refusing connection from 127.0.0.4"), 2) << log.Text();
      EXPECT_EQ(log.Count("Refusing connection from 127.0.0.3"), 0) << log.Text();
   });
}

// An accepted connection that sends no whole message within the limit ends as one whose peer
// went away (the owner's dead-connection callback); one that did stays open past it.
TEST(MsgFlood, AConnectionWithoutAFirstMessageEndsAtTheLimit) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      const milliseconds limit(500);
      MsgLib::ConnectionLimits limits;
      limits.firstMsgTimeoutUs = limit.count() * 1000;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::TestAcceptor server;
      auto received = std::make_shared<Events>();
      MsgLib::RegisterMsgTypeListener(
          40, [received](MsgConnection*, MsgLib::Msg* msg) { received->Add(Describe(msg)); });

      const Clock::time_point start = Clock::now();
      RawClient speaking(server.port);
      speaking.Send(Frame(40, "first"));
      RawClient partial(server.port);
      partial.Send(Frame(40, "cut").substr(0, 7));
      EXPECT_EQ(received->WaitForNth(0), "40:first");
      EXPECT_EQ(server.events->WaitForNth(0), "dead");
      EXPECT_GE(Clock::now() - start, limit);
      EXPECT_TRUE(partial.SeesEnd());

      // Past the limit of the one that spoke, its connection has not ended.
      const auto remaining = std::chrono::duration_cast<milliseconds>(
          start + limit + milliseconds(300) - Clock::now());
      EXPECT_EQ(server.events->WaitForNth(1, std::max(remaining, milliseconds(0))), "(timeout)");
      speaking.Send(Frame(40, "second"));
      EXPECT_EQ(received->WaitForNth(1), "40:second");
      EXPECT_EQ(server.events->Joined(), "dead");
      EXPECT_EQ(log.Count("[MsgConnectionImpl::FirstMsgTimedOut] Closing connection from "
                          "127.0.0.1: no message within 500 ms"),
                1)
          << log.Text();
   });
}

// Outgoing handshakes to a peer that accepts but never answers fail at the time limit, and
// meanwhile (more of them than handshake threads) a genuine connect goes through at once.
TEST(MsgFlood, OutgoingHandshakesWithoutAnswerEndAtTheLimit) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      const milliseconds limit(800);
      MsgLib::ConnectionLimits limits;
      limits.handshakeTimeoutUs = limit.count() * 1000;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::RawServer silent(16);
      MsgTest::TestAcceptor server;

      struct Outcome {
         std::mutex mutex;
         std::vector<std::pair<bool, Clock::time_point>> results;
      };
      auto outcome = std::make_shared<Outcome>();
      const Clock::time_point start = Clock::now();
      std::vector<Ref<MsgConnection>> stalled(5);
      for (Ref<MsgConnection>& connection : stalled) {
         MsgLib::AsyncConnect(
             "host-7", MsgTest::TestThumbprint(), "127.0.0.1", int32_t(silent.port),
             [outcome](MsgConnection*, bool success) {
                std::lock_guard<std::mutex> hold(outcome->mutex);
                outcome->results.emplace_back(success, Clock::now());
             },
             [](MsgConnection*) {}, connection);
      }
      Ref<MsgConnection> genuine;
      ASSERT_NO_THROW(MsgLib::Connect(
          "host-7", MsgTest::TestThumbprint(), "127.0.0.1", int32_t(server.port), 1000,
          [](MsgConnection*) {}, genuine));
      EXPECT_LT(Clock::now() - start, limit);
      EXPECT_TRUE(server.accepted->Take());

      ASSERT_TRUE(KelTest::WaitUntil([&] {
         std::lock_guard<std::mutex> hold(outcome->mutex);
         return outcome->results.size() == stalled.size();
      }));
      for (const auto& [success, at] : outcome->results) {
         EXPECT_FALSE(success);
         EXPECT_GE(at - start, limit);
         EXPECT_LT(at - start, limit + milliseconds(1500));
      }
      EXPECT_EQ(log.Count("[MsgConnectionImpl::FinishSSLConnect] Error no TLS handshake within "
                          "800 ms on handshake"),
                5)
          << log.Text();
      genuine->Close();
   });
}

// Connections from `sources` (`perSource` from each) that a thread keeps open: each one the
// other end closes is opened again 100 ms later, as a client that retries at once would.
class Flood {
public:
   Flood(std::vector<std::string> sources, size_t perSource, uint32_t port)
       : thread([this, sources, perSource, port] { Run(sources, perSource, port); }) {}
   ~Flood() {
      {
         std::lock_guard<std::mutex> hold(mutex);
         stopping = true;
      }
      changed.notify_all();
      thread.join();
   }
   // Connects made so far.
   size_t Connects() {
      std::lock_guard<std::mutex> hold(mutex);
      return connects;
   }

private:
   struct Slot {
      std::string source;
      std::unique_ptr<RawClient> client;
      Clock::time_point reopenAt;
   };

   void Run(const std::vector<std::string>& sources, size_t perSource, uint32_t port) {
      std::vector<Slot> slots;
      for (const std::string& source : sources) {
         for (size_t i = 0; i < perSource; ++i) {
            slots.push_back({source, nullptr, Clock::now()});
         }
      }
      // Bounded by the test's own length, whatever it does.
      const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
      std::unique_lock<std::mutex> hold(mutex);
      while (!stopping && Clock::now() < end) {
         hold.unlock();
         std::vector<pollfd> watched;
         for (Slot& slot : slots) {
            if (!slot.client && Clock::now() >= slot.reopenAt) {
               slot.client = std::make_unique<RawClient>();
               const timeval limit{1, 0};
               setsockopt(slot.client->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
               if (!slot.client->BindTo(slot.source.c_str()) || !slot.client->Connect(port)) {
                  slot.client.reset();
                  slot.reopenAt = Clock::now() + milliseconds(100);
                  continue;
               }
               std::lock_guard<std::mutex> count(mutex);
               ++connects;
            }
            if (slot.client) {
               watched.push_back({slot.client->fd, POLLIN, 0});
            }
         }
         poll(watched.data(), watched.size(), 20);
         for (const pollfd& entry : watched) {
            if (entry.revents == 0) {
               continue;
            }
            for (Slot& slot : slots) {
               if (slot.client && slot.client->fd == entry.fd) {
                  slot.client.reset();
                  slot.reopenAt = Clock::now() + milliseconds(100);
               }
            }
         }
         hold.lock();
      }
   }

   std::mutex mutex;
   std::condition_variable changed;
   bool stopping = false;
   size_t connects = 0;
   std::thread thread;
};

// Beside full caps for strangers, each host address has places of its own (two here), outside
// the strangers' total; taking them gives strangers nothing more, and a host's first message
// gives its place back.
TEST(MsgFlood, HostsHavePlacesOfTheirOwnBesideTheStrangersCaps) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      MsgLib::ConnectionLimits limits;
      limits.maxUnidentifiedPerAddress = 3;
      limits.maxUnidentified = 5;
      limits.maxUnidentifiedPerHost = 2;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::TestAcceptor server([](const std::string& address) {
         return address == "127.0.0.9" || address == "127.0.0.10";
      });
      auto received = std::make_shared<Events>();
      MsgLib::RegisterMsgTypeListener(
          40, [received](MsgConnection*, MsgLib::Msg* msg) { received->Add(Describe(msg)); });

      std::vector<std::unique_ptr<RawClient>> clients;
      const struct {
         const char* address;
         bool held;
         const char* what;
      } steps[] = {
          {"127.0.0.2", true, "stranger 1"},
          {"127.0.0.2", true, "stranger 2"},
          {"127.0.0.2", true, "stranger 3"},
          {"127.0.0.3", true, "stranger 4"},
          {"127.0.0.3", true, "stranger 5"},
          {"127.0.0.3", false, "strangers full"},
          {"127.0.0.9", true, "host beside them"},
          {"127.0.0.9", true, "its second"},
          {"127.0.0.9", false, "its third"},
          {"127.0.0.10", true, "another host"},
          {"127.0.0.4", false, "strangers still full"},
      };
      for (const auto& step : steps) {
         SCOPED_TRACE(step.what);
         clients.push_back(ConnectFrom(step.address, server.port));
         if (step.held) {
            EXPECT_TRUE(server.accepted->Take());
         } else {
            EXPECT_TRUE(clients.back()->SeesEnd());
            EXPECT_FALSE(server.accepted->Take(KelTest::kMustNotHappen));
         }
      }
      clients[6]->Send(Frame(40, "host"));
      EXPECT_EQ(received->WaitForNth(0), "40:host");
      clients.push_back(ConnectFrom("127.0.0.9", server.port));
      EXPECT_TRUE(server.accepted->Take()) << "the first message gave the host's place back";

      EXPECT_EQ(log.Count("Refusing connection from 127.0.0.9: too many connections not "
                          "identified yet"),
                1)
          << log.Text();
      EXPECT_EQ(log.Count("Refusing connection from 127.0.0.10"), 0) << log.Text();
   });
}

// Strangers from more addresses than the complaint table holds, within one interval: each is
// refused with a line until the table is full, then all the others share five lines, and the
// table stops at its cap and the one key they share.
TEST(MsgFlood, ComplaintsAboutStrangersStopAtTheTablesCap) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      MsgLib::ConnectionLimits limits;
      limits.maxUnidentified = 0;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::TestAcceptor server;
      const size_t before = MsgLib::ComplainedOfPeerCount();
      const int sources = int(LogErrorTable::kMaxKeys) + 300;
      for (int i = 0; i < sources; ++i) {
         const std::string address =
             "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
         EXPECT_TRUE(ConnectFrom(address.c_str(), server.port)->SeesEnd()) << address;
      }
      EXPECT_EQ(before, 0u);
      EXPECT_EQ(MsgLib::ComplainedOfPeerCount(), LogErrorTable::kMaxKeys + 1);
      EXPECT_EQ(log.Count("Refusing connection from 127.1."), int(LogErrorTable::kMaxKeys) + 5);
   });
}

// Four connections from each of 24 stranger addresses, reopened as soon as they are closed,
// keep the strangers' 32 places full; meanwhile a genuine peer from a host address connects
// ten times over TLS and each ping is answered.
TEST(MsgFlood, AHostGetsInWhileStrangersFromManySourcesFillTheirPlaces) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      MsgLib::ConnectionLimits limits;
      limits.handshakeTimeoutUs = 1000000;
      limits.maxUnidentified = 32;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::TestAcceptor server(
          [](const std::string& address) { return address == "127.0.0.1"; });
      MsgLib::RegisterMsgTypeListener(15, [](MsgConnection* connection, MsgLib::Msg* msg) {
         connection->AsyncWrite(
             MsgTest::MakeMsg(16, std::string(msg->GetBody(), msg->GetBodyLength())));
      });
      auto replies = std::make_shared<Events>();
      MsgLib::RegisterMsgTypeListener(
          16, [replies](MsgConnection*, MsgLib::Msg* msg) { replies->Add(Describe(msg)); });

      std::vector<std::string> sources;
      for (int i = 2; i < 26; ++i) {
         sources.push_back("127.0.0." + std::to_string(i));
      }
      Flood flood(sources, 4, server.port);
      // The genuine peer comes once strangers refused have come back, so that it meets the
      // flood and not its first wave alone.
      ASSERT_TRUE(KelTest::WaitUntil([&] {
         return log.Count("too many connections not identified yet") >= 10 &&
                flood.Connects() > 96u;
      })) << log.Text();

      for (int attempt = 0; attempt < 10; ++attempt) {
         SCOPED_TRACE(attempt);
         const Clock::time_point start = Clock::now();
         Ref<MsgConnection> genuine;
         ASSERT_NO_THROW(MsgLib::Connect(
             "host-7", MsgTest::TestThumbprint(), "127.0.0.1", int32_t(server.port), 2000,
             [](MsgConnection*) {}, genuine));
         genuine->AsyncRead();
         const std::string body = "ping " + std::to_string(attempt);
         genuine->AsyncWrite(MsgTest::MakeMsg(15, body));
         EXPECT_EQ(replies->WaitForNth(size_t(attempt), milliseconds(2000)), "16:" + body);
         EXPECT_LT(Clock::now() - start, milliseconds(1000));
         genuine->Close();
      }
      EXPECT_EQ(log.Count("Refusing connection from 127.0.0.1:"), 0) << log.Text();
   });
}

} // namespace
