// The ping engine over sockets of the test's own and on the manual clock: the sockets it opens,
// the requests it sends, its one timer, the replies it hands on and those it refuses, its reply
// watches and its state dump.
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/cluster/test/PingAddresses.h"

#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/StringWriter.h"
#include "pelion/core/SystemError.h"
#include "pelion/system/ScheduledItemMixin.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/cluster/ClusterPingData.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <netinet/in.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Csi::Cluster;
using Csi::Cluster::Testing::Address;
using Csi::Cluster::Testing::Addresses;
using Pelion::Ref;
using Bytes = std::vector<uint8_t>;

constexpr int kIpv4Socket = 40;
constexpr int kIpv6Socket = 60;
constexpr uint32_t kSecond = 1000000;

std::string IpOf(const sockaddr* address) {
   char text[INET6_ADDRSTRLEN] = "";
   if (address->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
   } else if (address->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
   }
   return text;
}

class WatchItem : public Pelion::System::ScheduledItemMixin, public Pelion::ObjectImpl {
public:
   bool Cancel() override { return false; }
};

// Raw sockets that keep what the engine sends and hand it the packets a test makes arrive,
// failing where a test says.
class FakeSockets : public ClusterPingSockets, public Pelion::ObjectImpl {
public:
   struct Sent {
      int descriptor;
      std::string to;
      Bytes bytes;
   };

   int Open(int family, int protocol) override {
      if (family == AF_INET && protocol == IPPROTO_ICMP) {
         return openError4 != 0 ? -openError4 : kIpv4Socket;
      }
      if (family == AF_INET6 && protocol == IPPROTO_ICMPV6) {
         return openError6 != 0 ? -openError6 : kIpv6Socket;
      }
      return -EPROTONOSUPPORT;
   }
   int SetNonBlocking(int descriptor) override {
      return descriptor == kIpv4Socket ? nonBlockError4 : nonBlockError6;
   }
   int SetIpv6ChecksumOffset(int, int offset) override {
      checksumOffset = offset;
      return checksumError;
   }
   int SendTo(int descriptor, const uint8_t* data, size_t size, const sockaddr* to,
              socklen_t) override {
      const std::string ip = IpOf(to);
      sent.push_back({descriptor, ip, Bytes(data, data + size)});
      const auto error = sendErrors.find(ip);
      return error == sendErrors.end() ? 0 : error->second;
   }
   ssize_t Receive(int descriptor, uint8_t* buffer, size_t size) override {
      std::deque<Bytes>& queue = inbox[descriptor];
      if (queue.empty()) {
         return -1;
      }
      const Bytes packet = std::move(queue.front());
      queue.pop_front();
      const size_t length = std::min(size, packet.size());
      std::memcpy(buffer, packet.data(), length);
      return ssize_t(length);
   }
   void Close(int descriptor) override { closed.push_back(descriptor); }
   void WatchReadable(int descriptor, const Pelion::Functor<void>& callback,
                      Ref<Pelion::System::ScheduledItem>& out) override {
      if (refuseWatch) {
         throw Pelion::IOException("watch refused");
      }
      ++watchesMade;
      watches[descriptor] = callback;
      out = new WatchItem();
   }

   // Queues the packets and runs the descriptor's watch as the pool would; false when
   // nothing watches it.
   bool Arrive(int descriptor, const std::vector<Bytes>& packets) {
      for (const Bytes& packet : packets) {
         inbox[descriptor].push_back(packet);
      }
      const auto found = watches.find(descriptor);
      if (found == watches.end()) {
         return false;
      }
      const Pelion::Functor<void> callback = std::move(found->second);
      watches.erase(found);
      callback();
      return true;
   }
   bool Watched(int descriptor) const { return watches.count(descriptor) != 0; }
   // The watches hold their engines.
   void DropWatches() { watches.clear(); }

   int openError4 = 0;
   int openError6 = 0;
   int nonBlockError4 = 0;
   int nonBlockError6 = 0;
   int checksumError = 0;
   bool refuseWatch = false;
   std::map<std::string, int> sendErrors;

   int checksumOffset = -1;
   std::vector<Sent> sent;
   std::vector<int> closed;
   int watchesMade = 0;

private:
   std::map<int, std::deque<Bytes>> inbox;
   std::map<int, Pelion::Functor<void>> watches;
};

// The packet a raw socket reads when the request's target answers it: the payload echoed
// unchanged behind a reply header, for IPv4 with the IP header in front.
Bytes Echo(const FakeSockets::Sent& request) {
   Bytes icmp = request.bytes;
   if (request.descriptor == kIpv6Socket) {
      icmp[0] = kIcmp6EchoReply;
      return icmp;
   }
   icmp[0] = kIcmpEchoReply;
   Bytes packet(20, 0);
   packet[0] = 0x45;
   packet[9] = IPPROTO_ICMP;
   packet.insert(packet.end(), icmp.begin(), icmp.end());
   return packet;
}

PingData PayloadOf(const FakeSockets::Sent& request) {
   PingData data;
   EXPECT_EQ(DecodePingData(request.bytes.data() + kIcmpHeaderSize,
                            request.bytes.size() - kIcmpHeaderSize, data),
             PingDataCheck::kValid);
   return data;
}

uint16_t BigEndian16(const Bytes& bytes, size_t at) {
   return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

std::string DumpOf(ClusterPing& engine, const std::string& indent = "") {
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   engine.Dump(*writer, indent);
   return writer->GetString();
}

struct Reply {
   HostPinger* pinger;
   std::string hostId;
   std::string address;
   uint64_t sendTimeUs;
};

class ClusterPingTest : public ::testing::Test {
protected:
   void SetUp() override { logger->level = Pelion::Service::kLogTrivia; }
   void TearDown() override {
      for (const Ref<HostPinger>& pinger : pingers) {
         pinger->Stop();
      }
      for (const Ref<FakeSockets>& made : socketsMade) {
         made->DropWatches();
      }
      logger->level = savedLevel;
      ClusterPing::SetMinPingTimerTimeUs(kSecond);
   }

   Ref<ClusterPing> MakeEngine(const Ref<FakeSockets>& over) {
      socketsMade.push_back(over);
      Ref<ClusterPing> engine;
      ClusterPing::Create(*over, engine);
      return engine;
   }
   Ref<ClusterPing> MakeEngine() { return MakeEngine(sockets); }

   // A pinger whose replies land in `replies`.
   Ref<HostPinger> MakePinger(ClusterPing& engine, const ClusterPing::AddressList& addresses,
                              const std::string& hostId) {
      Ref<HostPinger> pinger;
      engine.CreatePinger(
          addresses, hostId,
          [this](HostPinger* from, const std::string& id, const std::string& address,
                 uint64_t sendTimeUs) {
             replies.push_back({from, id, address, sendTimeUs});
          },
          pinger);
      pingers.push_back(pinger);
      return pinger;
   }

   // The level of the one log entry that holds `text`; empty unless there is exactly one.
   std::string LevelOf(const std::string& text) const {
      const std::vector<std::string> found = log.Find(text);
      if (found.size() != 1) {
         return "";
      }
      // An entry begins "<time> <level> ".
      const size_t start = found[0].find(' ') + 1;
      return found[0].substr(start, found[0].find(' ', start) - start);
   }

   size_t SentTo(const std::string& ip, size_t from = 0) const {
      return size_t(std::count_if(sockets->sent.begin() + ptrdiff_t(from), sockets->sent.end(),
                                  [&](const FakeSockets::Sent& sent) { return sent.to == ip; }));
   }

   Pelion::Service::Logger* const logger = QorGetModuleLogger("Cluster");
   const int32_t savedLevel = logger->level;
   CsiTest::ManualWorkItems work;
   KelTest::DefaultLogCapture log;
   Ref<FakeSockets> sockets{new FakeSockets()};
   std::vector<Ref<FakeSockets>> socketsMade;
   std::vector<Reply> replies;
   std::vector<Ref<HostPinger>> pingers;
};

TEST_F(ClusterPingTest, OpensItsSocketsOrFailsAsEachFamilyAllows) {
   const std::string ebadf = Pelion::System::GetErrorText(EBADF);
   struct Case {
      const char* name;
      int open4 = 0, nonBlock4 = 0, open6 = 0, nonBlock6 = 0, checksum = 0;
      bool throws = false, ipv6 = true, kernelSums = true;
      std::string line = {};
      std::string level = {};
      std::vector<int> closedAtOnce = {};
   };
   const Case cases[] = {
       {.name = "both"},
       {.name = "no raw IPv4 socket",
        .open4 = EPERM,
        .throws = true,
        .line = "Failed to create ipv4 icmp ping socket",
        .level = "error"},
       {.name = "IPv4 stays blocking",
        .nonBlock4 = EBADF,
        .throws = true,
        .line = "fcntl(O_NONBLOCK) on ipv4 ping socket: " + ebadf,
        .level = "error",
        .closedAtOnce = {kIpv4Socket}},
       {.name = "no raw IPv6 socket",
        .open6 = EAFNOSUPPORT,
        .ipv6 = false,
        .kernelSums = false,
        .line = "Failed to create ipv6 icmp ping socket",
        .level = "warning"},
       {.name = "IPv6 stays blocking",
        .nonBlock6 = EBADF,
        .ipv6 = false,
        .kernelSums = false,
        .line = "fcntl(O_NONBLOCK) on ipv6 ping socket: " + ebadf,
        .level = "error",
        .closedAtOnce = {kIpv6Socket}},
       {.name = "kernel leaves the IPv6 checksum",
        .checksum = ENOPROTOOPT,
        .kernelSums = false,
        .line = "setsockopt() IPV6_CHECKSUM failed",
        .level = "error"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      log.Clear();
      Ref<FakeSockets> fake(new FakeSockets());
      fake->openError4 = c.open4;
      fake->nonBlockError4 = c.nonBlock4;
      fake->openError6 = c.open6;
      fake->nonBlockError6 = c.nonBlock6;
      fake->checksumError = c.checksum;
      Ref<ClusterPing> engine;
      if (c.throws) {
         try {
            ClusterPing::Create(*fake, engine);
            ADD_FAILURE() << "no exception";
         } catch (const Pelion::IOException& e) {
            EXPECT_STREQ(e.what(), "IO error");
         }
         EXPECT_FALSE(engine);
      } else {
         ClusterPing::Create(*fake, engine);
         EXPECT_EQ(engine->HasIpv6Socket(), c.ipv6);
         EXPECT_EQ(engine->KernelComputesIpv6Checksum(), c.kernelSums);
      }
      if (c.line.empty()) {
         EXPECT_EQ(log.Text(), "");
      } else {
         EXPECT_EQ(LevelOf(c.line), c.level) << log.Text();
      }
      EXPECT_EQ(fake->closed, c.closedAtOnce);
      if (c.ipv6 && !c.throws) {
         EXPECT_EQ(fake->checksumOffset, 2);
      }
      // The engine closes what it kept.
      engine.Reset();
      if (!c.throws) {
         EXPECT_EQ(fake->closed.size(), c.closedAtOnce.size() + (c.ipv6 ? 2u : 1u));
      }
   }
}

TEST_F(ClusterPingTest, RequestsFollowTheLayoutWithEachFamilysChecksum) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1", "::1"}), "host-1");
   const uint64_t startedAt = work.Now();
   pinger->Start(kSecond);
   ASSERT_EQ(sockets->sent.size(), 2u);
   const uint16_t identifier = uint16_t(getpid() % 65535);
   for (const FakeSockets::Sent& sent : sockets->sent) {
      SCOPED_TRACE(sent.to);
      const bool ipv6 = sent.to == "::1";
      EXPECT_EQ(sent.descriptor, ipv6 ? kIpv6Socket : kIpv4Socket);
      ASSERT_EQ(sent.bytes.size(), 72u + 6u);
      EXPECT_EQ(sent.bytes[0], ipv6 ? 128 : 8);
      EXPECT_EQ(sent.bytes[1], 0);
      EXPECT_EQ(BigEndian16(sent.bytes, 4), identifier);
      EXPECT_EQ(BigEndian16(sent.bytes, 6), 0);
      // The kernel fills the IPv6 checksum; the IPv4 one makes the message sum to zero.
      if (ipv6) {
         EXPECT_EQ(BigEndian16(sent.bytes, 2), 0);
      } else {
         EXPECT_EQ(InternetChecksum(sent.bytes.data(), sent.bytes.size()), 0);
      }
      EXPECT_EQ(Bytes(sent.bytes.begin() + 66, sent.bytes.begin() + 68), Bytes(2, 0));
      const PingData data = PayloadOf(sent);
      EXPECT_EQ(data.sendTimeUs, startedAt);
      EXPECT_EQ(data.pingerId, pinger->GetId());
      EXPECT_EQ(data.address, sent.to);
      EXPECT_EQ(data.hostId, "host-1");
   }
   // The next sweep carries the next number.
   work.Advance(kSecond);
   ASSERT_EQ(sockets->sent.size(), 4u);
   EXPECT_EQ(BigEndian16(sockets->sent[2].bytes, 6), 1);
   EXPECT_EQ(BigEndian16(sockets->sent[3].bytes, 6), 1);
   EXPECT_EQ(PayloadOf(sockets->sent[2]).sendTimeUs, startedAt + kSecond);

   // Where the kernel will not fill it, the engine sums IPv6 like IPv4.
   Ref<FakeSockets> unsummed(new FakeSockets());
   unsummed->checksumError = EINVAL;
   Ref<ClusterPing> summing = MakeEngine(unsummed);
   MakePinger(*summing, Addresses({"::1"}), "host-1")->Start(kSecond);
   ASSERT_EQ(unsummed->sent.size(), 1u);
   EXPECT_NE(BigEndian16(unsummed->sent[0].bytes, 2), 0);
   EXPECT_EQ(InternetChecksum(unsummed->sent[0].bytes.data(), unsummed->sent[0].bytes.size()), 0);
}

TEST_F(ClusterPingTest, EachAddressOfASweepAnswersWithItsOwnText) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1", "10.0.0.2"}), "host-1");
   pinger->Start(kSecond);
   ASSERT_EQ(sockets->sent.size(), 2u);
   EXPECT_EQ(BigEndian16(sockets->sent[0].bytes, 6), BigEndian16(sockets->sent[1].bytes, 6));
   ASSERT_TRUE(sockets->Arrive(kIpv4Socket, {Echo(sockets->sent[0]), Echo(sockets->sent[1])}));
   ASSERT_EQ(replies.size(), 2u);
   EXPECT_EQ(replies[0].address, "10.0.0.1");
   EXPECT_EQ(replies[1].address, "10.0.0.2");
   for (const Reply& reply : replies) {
      EXPECT_EQ(reply.pinger, pinger.Get());
      EXPECT_EQ(reply.hostId, "host-1");
      EXPECT_EQ(reply.sendTimeUs, work.Now());
   }
}

TEST_F(ClusterPingTest, AReplyCallbackMayStopItsPinger) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger;
   engine->CreatePinger(
       Addresses({"10.0.0.1"}), "host-1",
       [this](HostPinger* from, const std::string&, const std::string& address, uint64_t) {
          replies.push_back({from, "", address, 0});
          from->Stop();
       },
       pinger);
   pinger->Start(kSecond);
   ASSERT_TRUE(sockets->Arrive(kIpv4Socket, {Echo(sockets->sent[0])}));
   EXPECT_EQ(replies.size(), 1u);
   EXPECT_NE(DumpOf(*engine).find("ipv4Pending=0"), std::string::npos);
   // With nothing left to read for, the watch is not renewed.
   EXPECT_FALSE(sockets->Watched(kIpv4Socket));
}

// Engine B's pinger has the same id as engine A's; both engines read every reply.
TEST_F(ClusterPingTest, ForeignAndMalformedRepliesNeverReachTheCallback) {
   Ref<ClusterPing> engineA = MakeEngine();
   MakePinger(*engineA, Addresses({"10.0.0.1"}), "host-a")->Start(kSecond);
   Ref<FakeSockets> socketsB(new FakeSockets());
   Ref<ClusterPing> engineB = MakeEngine(socketsB);
   Ref<HostPinger> pingerB = MakePinger(*engineB, Addresses({"10.0.0.1", "::1"}), "host-b");
   pingerB->Start(kSecond);
   ASSERT_EQ(pingerB->GetId(), 1u);
   const FakeSockets::Sent requestA = sockets->sent[0];
   const FakeSockets::Sent requestB = socketsB->sent[0];
   const FakeSockets::Sent requestB6 = socketsB->sent[1];

   auto withPingerId = [&](uint32_t id) {
      FakeSockets::Sent changed = requestB;
      changed.bytes[16] = uint8_t(id);
      return Echo(changed);
   };
   auto ipv4Reply = [](size_t dataSize) {
      Bytes packet(20 + 8 + dataSize, 0);
      packet[0] = 0x45;
      return packet;
   };
   Bytes longer = Echo(requestB);
   longer.push_back('x');
   Bytes cut = ipv4Reply(0);
   cut.pop_back();
   Bytes request = Echo(requestB);
   request[20] = kIcmpEchoRequest;
   Bytes request6 = Echo(requestB6);
   request6[0] = kIcmp6EchoRequest;

   struct Case {
      const char* name;
      int descriptor;
      Bytes packet;
      std::string line;
   };
   const Case cases[] = {
       {"another engine's pinger", kIpv4Socket, Echo(requestA),
        "ICMP reply with bad id (host-a). Expected id: host-b"},
       {"no such pinger", kIpv4Socket, withPingerId(9),
        "ICMP reply for non-existent pinger host-b (id=9)"},
       {"63 bytes of data", kIpv4Socket, ipv4Reply(63),
        "ICMP data length 63 smaller than sizeof(ClusterPingData) 64"},
       {"64 + n + 1 bytes of data", kIpv4Socket, longer, ""},
       {"cut inside the ICMP header", kIpv4Socket, cut, "ICMP packet length 27 too short"},
       {"an echo request", kIpv4Socket, request, ""},
       {"an ICMPv6 echo request", kIpv6Socket, request6, ""},
       {"an ICMPv6 reply cut short", kIpv6Socket, Bytes{kIcmp6EchoReply, 0, 0},
        "ICMP packet length 3 too short"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      log.Clear();
      ASSERT_TRUE(socketsB->Arrive(c.descriptor, {c.packet}));
      EXPECT_TRUE(replies.empty());
      EXPECT_EQ(log.Count("ICMP"), c.line.empty() ? 0 : 1) << log.Text();
      if (!c.line.empty()) {
         EXPECT_EQ(LevelOf(c.line), "verbose") << log.Text();
      }
   }
   // The engine's own replies still pass.
   ASSERT_TRUE(socketsB->Arrive(kIpv4Socket, {Echo(requestB)}));
   ASSERT_TRUE(socketsB->Arrive(kIpv6Socket, {Echo(requestB6)}));
   ASSERT_EQ(replies.size(), 2u);
   EXPECT_EQ(replies[0].address, "10.0.0.1");
   EXPECT_EQ(replies[1].address, "::1");
}

// The request writes the field NUL-padded, but a forged reply need not: the text ends with the
// field even when no NUL follows.
TEST_F(ClusterPingTest, AFullAddressFieldDeliversExactlyItsBytes) {
   Ref<ClusterPing> engine = MakeEngine();
   MakePinger(*engine, Addresses({"10.0.0.1"}), "host-1")->Start(kSecond);
   const std::string address = "fe80:0000:0000:0000:0000:0000:0000:0001%eth0..";
   ASSERT_EQ(address.size(), 46u);
   Bytes forged = Echo(sockets->sent[0]);
   std::copy(address.begin(), address.end(), forged.begin() + 20 + 20);
   forged[20 + 66] = 'P';
   forged[20 + 67] = 'Q';
   ASSERT_TRUE(sockets->Arrive(kIpv4Socket, {forged}));
   ASSERT_EQ(replies.size(), 1u);
   EXPECT_EQ(replies[0].address, address);
   EXPECT_EQ(replies[0].hostId, "host-1");
}

TEST_F(ClusterPingTest, AShorterIntervalMovesTheNextPingEarlierAndTheTimerWithIt) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1"}), "host-1");
   pinger->Start(5 * kSecond);
   EXPECT_EQ(sockets->sent.size(), 1u);
   work.Advance(4 * kSecond + kSecond / 2);
   EXPECT_EQ(sockets->sent.size(), 1u);
   // Four seconds earlier lies in the past: the timer runs at once, Start sends nothing.
   pinger->Start(kSecond);
   EXPECT_EQ(sockets->sent.size(), 1u);
   EXPECT_EQ(LevelOf("[ClusterPing::ScheduleTimer] Next ping time is in the past"), "verbose")
       << log.Text();
   work.Advance(1);
   EXPECT_EQ(sockets->sent.size(), 2u);
   work.Advance(kSecond - 1);
   EXPECT_EQ(sockets->sent.size(), 2u);
   work.Advance(1);
   EXPECT_EQ(sockets->sent.size(), 3u);
}

TEST_F(ClusterPingTest, ALongerIntervalMovesTheNextPingLater) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1"}), "host-1");
   pinger->Start(kSecond);
   pinger->Start(3 * kSecond);
   work.Advance(3 * kSecond - 1);
   EXPECT_EQ(sockets->sent.size(), 1u);
   work.Advance(1);
   EXPECT_EQ(sockets->sent.size(), 2u);
}

TEST_F(ClusterPingTest, PingersDueWithinHalfTheShortestDelayShareATimerRun) {
   const struct {
      uint32_t secondStartsAfterUs;
      size_t secondPingedInFirstsRun;
   } cases[] = {{400000, 1}, {600000, 0}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.secondStartsAfterUs);
      Ref<ClusterPing> engine = MakeEngine();
      MakePinger(*engine, Addresses({"10.0.0.1"}), "first")->Start(kSecond);
      work.Advance(c.secondStartsAfterUs);
      MakePinger(*engine, Addresses({"10.0.0.2"}), "second")->Start(kSecond);
      const size_t before = sockets->sent.size();
      work.Advance(kSecond - c.secondStartsAfterUs);
      EXPECT_EQ(SentTo("10.0.0.1", before), 1u);
      EXPECT_EQ(SentTo("10.0.0.2", before), c.secondPingedInFirstsRun);
      for (const Ref<HostPinger>& pinger : pingers) {
         pinger->Stop();
      }
      pingers.clear();
   }
}

TEST_F(ClusterPingTest, ShortDelaysWaitForTheShortestTimerDelay) {
   const struct {
      uint64_t shortestUs;
      uint64_t secondSweepAfterUs;
   } cases[] = {{kSecond, kSecond}, {100000, 200000}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.shortestUs);
      ClusterPing::SetMinPingTimerTimeUs(c.shortestUs);
      Ref<ClusterPing> engine = MakeEngine();
      Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1"}), "host-1");
      const size_t before = sockets->sent.size();
      pinger->Start(200000);
      work.Advance(int64_t(c.secondSweepAfterUs) - 1);
      EXPECT_EQ(sockets->sent.size() - before, 1u);
      work.Advance(1);
      EXPECT_EQ(sockets->sent.size() - before, 2u);
      pinger->Stop();
   }
}

TEST_F(ClusterPingTest, TheTimerEndsAtItsFirstRunWithoutPingers) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1"}), "host-1");
   pinger->Start(kSecond);
   pinger->Stop();
   EXPECT_EQ(work.Pending(), 1);
   work.Advance(kSecond);
   EXPECT_EQ(LevelOf("[ClusterPing::TimerCallback] !Rescheduling"), "trivia") << log.Text();
   EXPECT_EQ(work.Pending(), 0);
   EXPECT_EQ(sockets->sent.size(), 1u);
   // A new start makes a new timer.
   pinger->Start(kSecond);
   EXPECT_EQ(work.Pending(), 1);
   work.Advance(kSecond);
   EXPECT_EQ(sockets->sent.size(), 3u);
}

TEST_F(ClusterPingTest, AnIpv6TargetWithoutAnIpv6SocketChangesNothing) {
   sockets->openError6 = EAFNOSUPPORT;
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1", "::1"}), "host-1");
   EXPECT_THROW(pinger->Start(kSecond), Pelion::NotSupportedException);
   EXPECT_EQ(LevelOf("ClusterPing::Start: Can't ping ipv6 host host-1"), "warning") << log.Text();
   EXPECT_EQ(DumpOf(*engine), "ClusterPing:\n    ipv4Pending=0 ipv6Pending=0 nextId=2\n");
   EXPECT_TRUE(sockets->sent.empty());
   EXPECT_FALSE(sockets->Watched(kIpv4Socket));
   EXPECT_EQ(work.Pending(), 0);
}

TEST_F(ClusterPingTest, ReplyWatchesLastWhileTheirFamilyHasAddressesToPing) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1"}), "host-1");
   pinger->Start(kSecond);
   EXPECT_TRUE(sockets->Watched(kIpv4Socket));
   EXPECT_FALSE(sockets->Watched(kIpv6Socket));
   ASSERT_TRUE(sockets->Arrive(kIpv4Socket, {}));
   EXPECT_TRUE(sockets->Watched(kIpv4Socket));
   pinger->Stop();
   ASSERT_TRUE(sockets->Arrive(kIpv4Socket, {}));
   EXPECT_FALSE(sockets->Watched(kIpv4Socket));
   pinger->Start(kSecond);
   EXPECT_TRUE(sockets->Watched(kIpv4Socket));
   EXPECT_EQ(sockets->watchesMade, 3);

   // A renewal that fails ends reading until the next start.
   sockets->refuseWatch = true;
   ASSERT_TRUE(sockets->Arrive(kIpv4Socket, {}));
   EXPECT_FALSE(sockets->Watched(kIpv4Socket));
   EXPECT_EQ(LevelOf("[ClusterPing::Ipv4Callback]: Failed to schedule poll callback "), "warning")
       << log.Text();
   EXPECT_TRUE(log.Contains("watch refused"));
   sockets->refuseWatch = false;
   MakePinger(*engine, Addresses({"10.0.0.2"}), "host-2")->Start(kSecond);
   EXPECT_TRUE(sockets->Watched(kIpv4Socket));
}

TEST_F(ClusterPingTest, AStartWhoseRepliesCannotBeWatchedThrowsAndCountsNothing) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1"}), "host-1");
   sockets->refuseWatch = true;
   try {
      pinger->Start(kSecond);
      ADD_FAILURE() << "no exception";
   } catch (const Pelion::IOException& e) {
      // The watch's own exception, type and all.
      EXPECT_STREQ(e.what(), "IO error: watch refused");
   }
   EXPECT_EQ(LevelOf("[ClusterPing::Start]: Failed to schedule poll callback "), "warning")
       << log.Text();
   EXPECT_TRUE(log.Contains("watch refused"));
   EXPECT_NE(DumpOf(*engine).find("ipv4Pending=0 "), std::string::npos);
   sockets->refuseWatch = false;
   pinger->Start(kSecond);
   EXPECT_NE(DumpOf(*engine).find("ipv4Pending=1 "), std::string::npos);
   EXPECT_TRUE(sockets->Watched(kIpv4Socket));
}

TEST_F(ClusterPingTest, SendFailuresAreLoggedButAnUnreachableNetworkIsNot) {
   sockets->sendErrors = {{"10.0.0.1", EPERM}, {"10.0.0.2", ENETUNREACH}, {"::1", EACCES}};
   Ref<ClusterPing> engine = MakeEngine();
   MakePinger(*engine, Addresses({"10.0.0.1", "10.0.0.2", "::1"}), "host-1")->Start(kSecond);
   EXPECT_EQ(sockets->sent.size(), 3u);
   const std::string eperm = Pelion::System::GetErrorText(EPERM);
   const std::string eacces = Pelion::System::GetErrorText(EACCES);
   EXPECT_EQ(LevelOf("[HostPing::Ping] sendto[ipv4] 10.0.0.1: " + eperm), "warning") << log.Text();
   EXPECT_EQ(LevelOf("[HostPing::Ping] sendto[ipv6] ::1: " + eacces), "warning") << log.Text();
   EXPECT_EQ(log.Count("sendto"), 2);
}

TEST_F(ClusterPingTest, DumpShowsTheCountsAndEveryPinger) {
   Ref<ClusterPing> engine = MakeEngine();
   EXPECT_EQ(DumpOf(*engine, "  "), "  ClusterPing:\n      ipv4Pending=0 ipv6Pending=0 nextId=1\n");
   Ref<HostPinger> pinger = MakePinger(*engine, Addresses({"10.0.0.1", "::1"}), "host-1");
   MakePinger(*engine, Addresses({"10.0.0.2"}), "idle");
   pinger->Start(kSecond);
   const uint64_t next = work.Now() + kSecond;
   work.Advance(250000);
   EXPECT_EQ(DumpOf(*engine, "  "),
             "  ClusterPing:\n"
             "      ipv4Pending=1 ipv6Pending=1 nextId=3\n"
             "      _nextPingTime=" +
                 std::to_string(next) +
                 " timeToNextPing=750000\n"
                 "     Pinging host host-1 @ 10.0.0.1 ::1\n"
                 "        interval=1000000 timePinging=250000 timeSinceLastPing=250000 "
                 "timeToNextPing=750000 pingNum=1 id=1\n");
}

TEST_F(ClusterPingTest, CreatingIntoAHeldPingerStopsIt) {
   Ref<ClusterPing> engine = MakeEngine();
   Ref<HostPinger> held = MakePinger(*engine, Addresses({"10.0.0.1"}), "host-1");
   held->Start(kSecond);
   Ref<HostPinger> old = held;
   engine->CreatePinger(Addresses({"10.0.0.2"}), "host-2", nullptr, held);
   pingers.push_back(held);
   EXPECT_NE(held.Get(), old.Get());
   EXPECT_EQ(held->GetId(), 2u);
   EXPECT_EQ(held->GetHostId(), "host-2");
   EXPECT_EQ(DumpOf(*engine), "ClusterPing:\n    ipv4Pending=0 ipv6Pending=0 nextId=3\n");
   // A pinger without a callback takes its replies silently.
   held->Start(kSecond);
   ASSERT_TRUE(sockets->Arrive(kIpv4Socket, {Echo(sockets->sent.back())}));
   EXPECT_TRUE(replies.empty());
}

TEST_F(ClusterPingTest, InitReplacesTheCurrentEngineOnlyWhenItsSocketsOpen) {
   Ref<FakeSockets> fake(new FakeSockets());
   socketsMade.push_back(fake);
   ScopedClusterPingSockets useFake(*fake);
   ClusterPing::Init();
   Ref<ClusterPing> first;
   ClusterPing::GetCurrent(first);
   ASSERT_TRUE(first);
   ClusterPing::Init();
   Ref<ClusterPing> second;
   ClusterPing::GetCurrent(second);
   EXPECT_NE(first.Get(), second.Get());
   // The holder of the first keeps a working engine.
   MakePinger(*first, Addresses({"10.0.0.1"}), "host-1")->Start(kSecond);
   EXPECT_EQ(fake->sent.size(), 1u);

   fake->openError4 = EPERM;
   EXPECT_THROW(ClusterPing::Init(), Pelion::IOException);
   Ref<ClusterPing> still;
   ClusterPing::GetCurrent(still);
   EXPECT_EQ(still.Get(), second.Get());
}

TEST_F(ClusterPingTest, TheShortestTimerDelayComesFromTheConfiguration) {
   const struct {
      const char* setting;
      uint64_t want;
   } cases[] = {{nullptr, kSecond}, {"250000", 250000}, {"0", 0}, {"-5", 0}, {"soon", kSecond}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.setting != nullptr ? c.setting : "(absent)");
      ClusterPing::SetMinPingTimerTimeUs(123);
      QorTest::StringConfig config(c.setting != nullptr
                                       ? std::string("<kel><minPingTimerTimeUS>") + c.setting +
                                             "</minPingTimerTimeUS></kel>"
                                       : "");
      ClusterPing::ReadSettings();
      EXPECT_EQ(ClusterPing::GetMinPingTimerTimeUs(), c.want);
   }
}

} // namespace
