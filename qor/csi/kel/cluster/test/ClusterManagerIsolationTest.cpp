// Network isolation on the manual clock: the addresses chosen from the configuration and the
// host's gateways, the time-out that isolates, the reply that ends it, and the master that is
// alone. The ping engine runs over sockets that keep what it sends.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "pelion/system/ScheduledItemMixin.h"
#include "qor/csi/kel/cluster/ClusterPingData.h"
#include "qor/csi/kel/cluster/ClusterPingSockets.h"
#include "qor/csi/kel/cluster/HostAgentCalls.h"
#include "testsupport/Waits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Csi::Notifications::IsolationChange;
using IsolationNotification = Csi::Notifications::Notification<IsolationChange>;
using Bytes = std::vector<uint8_t>;

// Takes a ClusterManagerImpl into isolation and out again with fakes around it: Gateways answers
// for the host agent, KeptSockets records the echo requests, IsolationListener collects the posted
// changes. Agent installs them, makes the manager and gives it a member list. A test then lets the
// manager choose addresses, starts the pinger with CheckHostNetworkIsolation, advances the manual
// clock past the time-out and checks again. With the kept sockets an answer arrives only when the
// test hands LastEcho to the engine; the last test uses the platform's raw sockets instead.
constexpr int kIpv4Socket = 40;
// The manual clock counts microseconds, so Advance(1) is the smallest step past a limit.
constexpr int64_t kSecond = 1000000;

class NoWatch : public Pelion::System::ScheduledItemMixin, public Pelion::ObjectImpl {
public:
   // Nothing was scheduled behind this handle, so there is nothing to stop.
   bool Cancel() override { return false; }
};

// IPv4 only; keeps the requests sent.
class KeptSockets : public Csi::Cluster::ClusterPingSockets, public Pelion::ObjectImpl {
public:
   // The descriptor is only a token: the other methods ignore it. Refusing every other family
   // makes the engine run without an IPv6 socket.
   int Open(int family, int) override { return family == AF_INET ? kIpv4Socket : -EAFNOSUPPORT; }
   int SetNonBlocking(int) override { return 0; }
   int SetIpv6ChecksumOffset(int, int) override { return 0; }
   int SendTo(int, const uint8_t* data, size_t size, const sockaddr*, socklen_t) override {
      std::lock_guard<std::mutex> hold(lock);
      // Copies the bytes, since the caller's buffer need not outlive the call. Returning 0 reports
      // no error, so isolation comes from silence and not from a failed send.
      sent.emplace_back(data, data + size);
      return 0;
   }
   ssize_t Receive(int, uint8_t*, size_t) override { return -1; }
   void Close(int) override {}
   void WatchReadable(int, const Pelion::Functor<void>&,
                      Ref<Pelion::System::ScheduledItem>& out) override {
      // The functor is dropped, so readiness is never signalled; a reply has to be passed to
      // ReceivedIpv4Packet by the test. The caller still gets a handle to cancel.
      out = new NoWatch();
   }
   size_t Count() {
      std::lock_guard<std::mutex> hold(lock);
      return sent.size();
   }
   // The echo reply to the last request, with its IPv4 header.
   Bytes LastEcho() {
      std::lock_guard<std::mutex> hold(lock);
      // Needs at least one request, as back() on an empty vector is undefined. Only the type byte
      // of the copy changes, so identifier, sequence number and payload still match the request.
      Bytes icmp = sent.back();
      icmp[0] = Csi::Cluster::kIcmpEchoReply;
      Bytes packet(20, 0);
      // Version 4 and a header length of 5 words: 5 * 4 = 20 bytes, the size of the zeroed block,
      // so the ICMP part begins right behind it. Byte 9 is the protocol field.
      packet[0] = 0x45;
      packet[9] = IPPROTO_ICMP;
      packet.insert(packet.end(), icmp.begin(), icmp.end());
      return packet;
   }

   std::mutex lock;
   std::vector<Bytes> sent;
};

class Gateways : public Csi::Cluster::HostAgentCalls {
public:
   void GetDefaultGateways(std::string& ipv4, std::string& ipv6) override {
      // Throws before either string is assigned, so a failed read never hands back half a result.
      if (fails) {
         throw Pelion::IOException("host agent unreachable");
      }
      ipv4 = v4;
      ipv6 = v6;
   }
   std::string v4 = "10.0.0.254";
   std::string v6;
   bool fails = false;
};

class IsolationListener : public Csi::Notifications::NotificationHandler<IsolationChange>,
                          public Pelion::ObjectImpl {
public:
   // Replies post from the ping engine's thread.
   bool Handle(const Ref<IsolationNotification>& notification) override {
      std::lock_guard<std::mutex> hold(lock);
      // Repeats are kept, so a notification for an unchanged state would show up as an extra
      // entry.
      changes.push_back(notification->GetChanges()[0]->isolated);
      return true;
   }
   // Returns a copy made under the lock, so a test can compare it while the engine's thread is
   // still posting.
   std::vector<bool> Changes() {
      std::lock_guard<std::mutex> hold(lock);
      return changes;
   }

   std::mutex lock;
   std::vector<bool> changes;
};

// Member order matters: sockets is declared before useSockets, which is constructed from it, and
// manager comes after both, so its reference is released before the sockets go.
struct Agent {
   Agent(World& world, int hosts = 2) : world(world), useSockets(*sockets) {
      // Set before Make, so the manager cannot run without the fake host agent in place.
      Csi::Cluster::SetHostAgentCalls(&gateways);
      manager = world.Make();
      manager->SetHostId("host-1");
      std::vector<Ref<Csi::HostInfo>> members = {Host("host-1", "AA", "127.0.0.1")};
      if (hosts > 1) {
         members.push_back(Host("host-2", "BB", "127.0.0.2"));
      }
      manager->UpdateMembershipList(List("domain-a", 3, members));
      IsolationNotification::AddListener(listener.Get());
   }
   ~Agent() {
      // Runs while listener and gateways still exist, so neither global hook is left pointing at a
      // destroyed member.
      IsolationNotification::RemoveListener(listener.Get());
      Csi::Cluster::SetHostAgentCalls(nullptr);
   }
   std::set<std::string> Addresses(const QorRuvo::ClusterAdvancedSettings& settings) {
      manager->SetIsolationAddresses(settings);
      std::set<std::string> out;
      manager->GetIsolationAddresses(out);
      return out;
   }
   // Calls Handle directly instead of posting. The manager then chooses its addresses and makes a
   // new pinger, which stays quiet until the next CheckHostNetworkIsolation.
   void Connected() {
      using Change = Csi::Notifications::HostAgentCnxChange;
      manager->Handle(Ref<ClusterManagerImpl::HostAgentNotification>(
          new ClusterManagerImpl::HostAgentNotification(new Change(Change::kConnected))));
   }
   // Returns the distance from the published version, not the version itself: 1 means one raise
   // that has not been written yet.
   uint64_t PowerOnListVersion() {
      bool isolated = false;
      uint64_t version = 0;
      uint64_t published = 0;
      manager->GetPowerOnListIsolation(isolated, version, published);
      return version - published;
   }

   World& world;
   Gateways gateways;
   Ref<KeptSockets> sockets = new KeptSockets();
   Csi::Cluster::ScopedClusterPingSockets useSockets;
   Ref<ClusterManagerImpl> manager;
   Ref<IsolationListener> listener = new IsolationListener();
};

TEST(ClusterManagerIsolation, AddressesFromConfigurationAndGateways) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Agent host(world);
      QorRuvo::ClusterAdvancedSettings settings;
      // With no address configured the gateway is used even though the default is switched off.
      settings.useDefaultIsolationAddress = false;
      EXPECT_EQ(host.Addresses(settings), std::set<std::string>{"10.0.0.254"});

      // Ten configured and two gateways: the first ten valid ones in text order.
      settings.useDefaultIsolationAddress = true;
      for (int i = 10; i < 20; ++i) {
         settings.isolationAddresses.insert("10.0.0." + std::to_string(i));
      }
      host.gateways.v4 = "10.0.0.1";
      host.gateways.v6 = "fe80::1";
      const std::set<std::string> chosen = host.Addresses(settings);
      EXPECT_EQ(chosen.size(), 10u);
      EXPECT_EQ(chosen.count("10.0.0.1"), 1u);
      EXPECT_EQ(chosen.count("10.0.0.19"), 0u);
      EXPECT_EQ(chosen.count("fe80::1"), 0u);

      // The invalid name is skipped with a log line; the other configured address and both
      // gateways stay below the limit of ten.
      settings.isolationAddresses = {"10.0.0.7", "gateway.example"};
      EXPECT_EQ(host.Addresses(settings),
                (std::set<std::string>{"10.0.0.1", "10.0.0.7", "fe80::1"}));
      EXPECT_EQ(log.Count("Isolation address gateway.example is not currently valid! Skipped!"), 1);
   });
}

// A failed gateway read costs the gateways only, not the configured addresses.
TEST(ClusterManagerIsolation, ConfiguredAddressesSurviveAFailedGatewayRead) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Agent host(world);
      host.gateways.fails = true;
      QorRuvo::ClusterAdvancedSettings settings;
      settings.isolationAddresses = {"10.0.0.7"};
      EXPECT_EQ(host.Addresses(settings), std::set<std::string>{"10.0.0.7"});
      EXPECT_EQ(log.Count("[ClusterManagerImpl::SetIsolationAddresses] Exception getting default "
                          "isolation address: "),
                1);
      settings.isolationAddresses.clear();
      // The gateway read still fails, so nothing is left to ping. CreateIsolationPinger then logs
      // that detection is off instead of throwing.
      EXPECT_TRUE(host.Addresses(settings).empty());
      host.manager->CreateIsolationPinger();
      EXPECT_EQ(log.Count("No isolation addresses! Isolation detection disabled"), 1);
   });
}

// kel.icmpPingTimeout 5: isolated at the first check more than 5 s after the pinger started,
// once; a reply ends it; the power-on list is raised once while unwritten.
TEST(ClusterManagerIsolation, SilenceIsolatesAndAReplyEndsIt) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Agent host(world);
      host.Connected();
      std::set<std::string> addresses;
      host.manager->GetIsolationAddresses(addresses);
      ASSERT_EQ(addresses, std::set<std::string>{"10.0.0.254"});

      // The first check starts the pinger, which sends one request at once; the time-out counts
      // from here.
      host.manager->CheckHostNetworkIsolation(0);
      EXPECT_EQ(host.sockets->Count(), 1u);
      // Exactly 5 s is not yet too long. The limit is strict: 5000000 passes, 5000001 isolates.
      world.clock.Advance(5 * kSecond);
      host.manager->CheckHostNetworkIsolation(0);
      EXPECT_FALSE(host.manager->IsIsolated());
      world.clock.Advance(1);
      host.manager->CheckHostNetworkIsolation(0);
      EXPECT_TRUE(host.manager->IsIsolated());
      EXPECT_EQ(log.Count("Waited 5 seconds for isolation icmp ping reply. Isolated"), 1);
      EXPECT_EQ(host.listener->Changes(), std::vector<bool>{true});

      // Silent again after a restart: still isolated, no second notification.
      host.manager->CheckHostNetworkIsolation(0);
      world.clock.Advance(6 * kSecond);
      host.manager->CheckHostNetworkIsolation(0);
      EXPECT_EQ(host.listener->Changes(), std::vector<bool>{true});

      // Starts the pinger once more, so that a request is outstanding for the echo below to
      // answer.
      host.manager->CheckHostNetworkIsolation(0);
      Ref<Csi::Cluster::ClusterPing> engine;
      Csi::Cluster::ClusterPing::GetCurrent(engine);
      const Bytes echo = host.sockets->LastEcho();
      engine->ReceivedIpv4Packet(echo.data(), echo.size());
      EXPECT_FALSE(host.manager->IsIsolated());
      EXPECT_EQ(host.listener->Changes(), (std::vector<bool>{true, false}));
      // Isolation changed twice, yet the distance is 1: a raise that is still unpublished is not
      // followed by another.
      EXPECT_EQ(host.PowerOnListVersion(), 1u);
   });
}

TEST(ClusterManagerIsolation, TheOnlyHostAsMasterIsNeverIsolated) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Agent host(world, 1);
      host.Connected();
      ClusterManagerImpl::MainLoopState loop;
      loop.prevHostList = host.manager->GetHostListRef();
      host.manager->ElectionStateChanged(4, 6, nullptr);
      host.manager->MainLoopIteration(loop, false);
      // Each round leaves 10 s of silence, twice the time-out, so the second and third checks
      // would isolate a host that has a peer in its list.
      for (int i = 0; i < 3; ++i) {
         host.manager->CheckHostNetworkIsolation(0);
         world.clock.Advance(10 * kSecond);
      }
      EXPECT_FALSE(host.manager->IsIsolated());
      EXPECT_TRUE(host.listener->Changes().empty());
   });
}

// A new connection to the host agent replaces the pinger; the old one stops pinging.
TEST(ClusterManagerIsolation, AReplacedPingerStops) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Agent host(world);
      host.Connected();
      host.manager->CheckHostNetworkIsolation(0);
      world.clock.Advance(kSecond);
      // The pinger repeats by itself as the clock moves. Unless that is established first, an
      // unchanged count below would prove nothing.
      const size_t pinging = host.sockets->Count();
      ASSERT_GE(pinging, 2u);
      host.Connected();
      world.clock.Advance(3 * kSecond);
      // The equal count covers the new pinger too, which sends nothing before a check starts it.
      EXPECT_EQ(host.sockets->Count(), pinging);
   });
}

// An election datagram heard in the Startup state ends isolation.
TEST(ClusterManagerIsolation, ClearIsolationEndsIt) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Agent host(world);
      host.Connected();
      host.manager->CheckHostNetworkIsolation(0);
      world.clock.Advance(6 * kSecond);
      host.manager->CheckHostNetworkIsolation(0);
      ASSERT_TRUE(host.manager->IsIsolated());
      host.manager->ClearIsolation();
      // The second call finds nothing to clear and must not post another false.
      host.manager->ClearIsolation();
      EXPECT_FALSE(host.manager->IsIsolated());
      EXPECT_EQ(host.listener->Changes(), (std::vector<bool>{true, false}));
   });
}

// The platform's raw sockets in a network namespace of the test's own: a veth peer's address
// answers, one behind a blackhole route never does. Timers run on the manual clock, replies
// arrive on the pool.
TEST(ClusterManagerIsolation, RealPingsIsolateBehindABlackholeAndEndAtAnAnswer) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: raw ICMP sockets and a network namespace of its own";
   }
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      // Only this thread and what it starts move: the engine's sockets are opened here.
      ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
      ASSERT_EQ(
          std::system("ip link set lo up && ip link add kelisol0 type veth peer name kelisol1 "
                      "&& ip link set kelisol0 up && ip link set kelisol1 up && "
                      "ip addr add 192.0.2.1/24 dev kelisol0 && "
                      "ip addr add 192.0.2.2/24 dev kelisol1 && "
                      "ip route add blackhole 198.51.100.0/24"),
          0);
      // Agent is not used here, because it would put KeptSockets in place of the raw sockets.
      Ref<ClusterManagerImpl> manager = world.Make();
      manager->SetHostId("host-1");
      manager->UpdateMembershipList(List(
          "domain-a", 3, {Host("host-1", "AA", "127.0.0.1"), Host("host-2", "BB", "127.0.0.2")}));
      Ref<IsolationListener> listener = new IsolationListener();
      IsolationNotification::AddListener(listener.Get());
      QorRuvo::ClusterAdvancedSettings settings;
      settings.useDefaultIsolationAddress = false;

      settings.isolationAddresses = {"198.51.100.1"};
      manager->SetIsolationAddresses(settings);
      // No Connected call makes the pinger here. The addresses must be set first, since an empty
      // set disables detection.
      manager->CreateIsolationPinger();
      manager->CheckHostNetworkIsolation(0);
      world.clock.Advance(6 * kSecond);
      manager->CheckHostNetworkIsolation(0);
      EXPECT_TRUE(manager->IsIsolated()) << log.Text();

      settings.isolationAddresses = {"192.0.2.2"};
      manager->SetIsolationAddresses(settings);
      manager->CreateIsolationPinger();
      // The clock stands still from here on: the answer comes through the network stack in real
      // time, so the test has to wait for it.
      manager->CheckHostNetworkIsolation(0);
      // The change is posted after the state is cleared, from the engine's thread.
      EXPECT_TRUE(KelTest::WaitUntil([&] { return listener->Changes().size() == 2; }))
          << log.Text();
      EXPECT_FALSE(manager->IsIsolated());
      EXPECT_EQ(listener->Changes(), (std::vector<bool>{true, false}));
      IsolationNotification::RemoveListener(listener.Get());
   });
}

} // namespace
} // namespace ClusterManagerTest
