// The ping engine on the platform's raw sockets, as root in a network namespace of the test's
// own: the kernel answers 127.0.0.1, 127.0.0.2 and ::1, an address behind a link with nobody on
// it never answers, and the test's own raw socket forges replies. Timers run on the manual
// clock; the reply watches run on a real pool.
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/cluster/test/PingAddresses.h"

#include "pelion/core/LogLevel.h"
#include "pelion/main/test/TestPoolThread.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/cluster/ClusterPingData.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Csi::Cluster;
using Csi::Cluster::Testing::Address;
using Csi::Cluster::Testing::Addresses;
using Pelion::Ref;

constexpr uint32_t kSecond = 1000000;
// On a link of its own whose far end has no address: requests leave and nothing answers.
constexpr const char* kUnanswered = "192.0.2.2";
constexpr const char* kMakeNetwork =
    "ip link set lo up && ip link add kelping0 type veth peer name kelping1 && "
    "ip link set kelping0 arp off up && ip link set kelping1 up && "
    "ip addr add 192.0.2.1/24 dev kelping0";
// The child's exit status when the machine gives it no network namespace.
constexpr int kNoNamespace = 77;

struct Reply {
   std::string hostId;
   std::string address;
   uint64_t sendTimeUs;
};

// A pinger whose replies land in `into`.
Ref<HostPinger> MakePinger(ClusterPing& engine, const ClusterPing::AddressList& addresses,
                           const std::string& hostId, KelTest::RecordedValues<Reply>& into) {
   Ref<HostPinger> pinger;
   engine.CreatePinger(
       addresses, hostId,
       [&into](HostPinger*, const std::string& id, const std::string& address, uint64_t sentUs) {
          into.Add({id, address, sentUs});
       },
       pinger);
   return pinger;
}

std::multiset<std::string> AddressesOf(const std::vector<Reply>& replies) {
   std::multiset<std::string> addresses;
   for (const Reply& reply : replies) {
      addresses.insert(reply.address);
   }
   return addresses;
}

// Runs `body` in a forked child that unshares its network namespace, builds the network above
// and enlists itself in a pool for the engines' reply watches; the child's failures fail the
// test. Skips without root or namespaces.
void RunInNetworkNamespace(const std::function<void()>& body) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: raw ICMP sockets and a network namespace of its own";
   }
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      if (unshare(CLONE_NEWNET) != 0) {
         KelTest::Report("unshare", std::strerror(errno));
         _exit(kNoNamespace);
      }
      if (std::system(kMakeNetwork) != 0) {
         ADD_FAILURE() << "could not build the namespace's network: " << kMakeNetwork;
      } else {
         Pelion::System::TestSupport::AsPoolThread poolThread;
         Pelion::Service::Logger* logger = QorGetModuleLogger("Cluster");
         logger->level = Pelion::Service::kLogTrivia;
         body();
      }
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
   });
   if (child.ExitedWith(kNoNamespace)) {
      GTEST_SKIP() << "no network namespace on this machine: " << child.output;
   }
   EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status << "\n" << child.output;
}

TEST(ClusterPingNetwork, TheKernelAnswersEachAddressAndEachReplyBringsItsText) {
   RunInNetworkNamespace([] {
      CsiTest::ManualWorkItems work;
      KelTest::DefaultLogCapture log;
      ClusterPing::Init();
      Ref<ClusterPing> engine;
      ClusterPing::GetCurrent(engine);
      ASSERT_TRUE(engine);
      ASSERT_TRUE(engine->HasIpv6Socket());
      EXPECT_TRUE(engine->KernelComputesIpv6Checksum());

      KelTest::RecordedValues<Reply> answered, unanswered;
      Ref<HostPinger> local =
          MakePinger(*engine, Addresses({"127.0.0.1", "127.0.0.2", "::1"}), "host-a", answered);
      Ref<HostPinger> silent = MakePinger(*engine, Addresses({kUnanswered}), "host-u", unanswered);
      const uint64_t firstSweep = work.Now();
      silent->Start(kSecond);
      local->Start(kSecond);
      // The kernel answers only requests whose IPv4 checksum is right.
      ASSERT_TRUE(answered.WaitFor(3)) << log.Text();
      work.Advance(kSecond);
      ASSERT_TRUE(answered.WaitFor(6)) << log.Text();
      const std::vector<Reply> replies = answered.All();
      EXPECT_EQ(AddressesOf(replies),
                (std::multiset<std::string>{"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2",
                                            "::1", "::1"}));
      for (const Reply& reply : replies) {
         EXPECT_EQ(reply.hostId, "host-a");
         EXPECT_TRUE(reply.sendTimeUs == firstSweep || reply.sendTimeUs == firstSweep + kSecond)
             << reply.sendTimeUs;
      }
      // The silent pinger's requests left before the second sweep's, whose answers are in.
      EXPECT_FALSE(unanswered.WaitFor(1, KelTest::kMustNotHappen));
      EXPECT_EQ(log.Count("sendto"), 0) << log.Text();
      local->Stop();
      silent->Stop();
   });
}

TEST(ClusterPingNetwork, TwoEnginesSeeEveryReplyAndTakeOnlyTheirOwn) {
   RunInNetworkNamespace([] {
      CsiTest::ManualWorkItems work;
      KelTest::DefaultLogCapture log;
      Ref<ClusterPing> one, two;
      ClusterPing::Create(*GetClusterPingSockets(), one);
      ClusterPing::Create(*GetClusterPingSockets(), two);
      KelTest::RecordedValues<Reply> ofOne, ofTwo;
      Ref<HostPinger> first = MakePinger(*one, Addresses({"127.0.0.1"}), "host-one", ofOne);
      Ref<HostPinger> second = MakePinger(*two, Addresses({"127.0.0.1"}), "host-two", ofTwo);
      ASSERT_EQ(first->GetId(), second->GetId());
      first->Start(kSecond);
      second->Start(kSecond);
      ASSERT_TRUE(ofOne.WaitFor(1));
      ASSERT_TRUE(ofTwo.WaitFor(1));
      EXPECT_TRUE(log.WaitFor("ICMP reply with bad id (host-one). Expected id: host-two"));
      EXPECT_TRUE(log.WaitFor("ICMP reply with bad id (host-two). Expected id: host-one"));
      EXPECT_EQ(ofOne.At(0).hostId, "host-one");
      EXPECT_EQ(ofTwo.At(0).hostId, "host-two");
      EXPECT_EQ(ofOne.Size(), 1u);
      EXPECT_EQ(ofTwo.Size(), 1u);
      first->Stop();
      second->Stop();
   });
}

// The forged replies go to the loopback, where every raw ICMP socket reads a copy.
TEST(ClusterPingNetwork, ForgedRepliesAreMatchedByTheirPayloadAlone) {
   RunInNetworkNamespace([] {
      CsiTest::ManualWorkItems work;
      KelTest::DefaultLogCapture log;
      Ref<ClusterPing> engine;
      ClusterPing::Create(*GetClusterPingSockets(), engine);
      KelTest::RecordedValues<Reply> replies;
      Ref<HostPinger> pinger = MakePinger(*engine, Addresses({kUnanswered}), "host-f", replies);
      pinger->Start(kSecond);

      const int forger = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
      ASSERT_GE(forger, 0) << std::strerror(errno);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const std::string fullAddress = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
      auto forge = [&](const std::string& hostId, size_t cutTo) {
         EchoRequest reply;
         reply.type = kIcmpEchoReply;
         reply.sendTimeUs = 42;
         reply.pingerId = pinger->GetId();
         reply.address = fullAddress;
         reply.hostId = hostId;
         std::vector<uint8_t> bytes = EncodeEchoRequest(reply, false);
         // Padding that is not zero: nothing after the address field may join its text.
         bytes[66] = 'P';
         bytes[67] = 'Q';
         bytes.resize(std::min(bytes.size(), cutTo));
         const uint16_t checksum = InternetChecksum(bytes.data(), bytes.size());
         bytes[2] = uint8_t(checksum >> 8);
         bytes[3] = uint8_t(checksum);
         ASSERT_EQ(sendto(forger, bytes.data(), bytes.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to),
                   ssize_t(bytes.size()))
             << std::strerror(errno);
      };
      forge("host-x", ~size_t(0));
      forge("host-f", 8 + 63);
      forge("host-f", ~size_t(0));
      ASSERT_TRUE(replies.WaitFor(1)) << log.Text();
      EXPECT_EQ(replies.At(0).address, fullAddress);
      EXPECT_EQ(replies.At(0).hostId, "host-f");
      EXPECT_EQ(replies.At(0).sendTimeUs, 42u);
      // The two before it were read first, on the same socket.
      EXPECT_EQ(log.Count("ICMP reply with bad id (host-x). Expected id: host-f"), 1) << log.Text();
      EXPECT_EQ(log.Count("ICMP data length 63 smaller than sizeof(ClusterPingData) 64"), 1);
      EXPECT_EQ(replies.Size(), 1u);
      close(forger);
      pinger->Stop();
   });
}

} // namespace
