// The isolation-address monitor on the platform's raw sockets, as root: it pings from one
// network namespace of the test's own an address in a second one, joined by a veth pair with
// no route off the machine, and the test silences the address by taking its link down. The
// sweeps run on the manual clock; the replies arrive on a real pool.
#include "qor/csi/kel/hal/IsoAddressMonitor.h"
#include "qor/csi/kel/hal/test/HealthMonitorTestSupport.h"

#include "pelion/core/LogLevel.h"
#include "pelion/main/test/TestPoolThread.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/hal/HealthMonitorLogger.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

using Pelion::Ref;

constexpr int64_t kNetSecond = 1000000;
constexpr const char* kPeerAddress = "192.0.2.2";

bool RunCommand(const std::string& command) {
   return std::system((command + " >&2").c_str()) == 0;
}

// Two namespaces named after this process, so that parallel runs do not meet; both are
// deleted when it goes, the veth pair with them.
class NamespacePair {
public:
   NamespacePair()
       : suffix(std::to_string(getpid())), pinging("kelhm-" + suffix + "-a"),
         peer("kelhm-" + suffix + "-b"), pingingLink("khm" + suffix + "a"),
         peerLink("khm" + suffix + "b") {}
   ~NamespacePair() {
      if (pingingMade) {
         RunCommand("ip netns del " + pinging);
      }
      if (peerMade) {
         RunCommand("ip netns del " + peer);
      }
   }
   NamespacePair(const NamespacePair&) = delete;
   NamespacePair& operator=(const NamespacePair&) = delete;

   bool Build() {
      pingingMade = RunCommand("ip netns add " + pinging);
      peerMade = pingingMade && RunCommand("ip netns add " + peer);
      return peerMade &&
             RunCommand("ip link add " + pingingLink + " netns " + pinging +
                        " type veth peer name " + peerLink + " netns " + peer) &&
             RunCommand("ip -n " + pinging + " addr add 192.0.2.1/24 dev " + pingingLink) &&
             RunCommand("ip -n " + peer + " addr add " + kPeerAddress + "/24 dev " + peerLink) &&
             RunCommand("ip -n " + pinging + " link set " + pingingLink + " up") &&
             SetPeerLink(true);
   }
   bool SetPeerLink(bool up) {
      return RunCommand("ip -n " + peer + " link set " + peerLink + (up ? " up" : " down"));
   }
   // Moves the calling thread into the pinging namespace.
   bool Enter() const {
      const int descriptor = open(("/var/run/netns/" + pinging).c_str(), O_RDONLY | O_CLOEXEC);
      const bool entered = descriptor >= 0 && setns(descriptor, CLONE_NEWNET) == 0;
      if (descriptor >= 0) {
         close(descriptor);
      }
      return entered;
   }

private:
   const std::string suffix;
   const std::string pinging;
   const std::string peer;
   const std::string pingingLink;
   const std::string peerLink;
   bool pingingMade = false;
   bool peerMade = false;
};

TEST(HealthMonitorNetwork, ASilencedIsolationAddressIsReportedAndItsReturnToo) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: raw ICMP sockets and network namespaces";
   }
   if (!RunCommand("ip -V")) {
      GTEST_SKIP() << "needs the ip command";
   }
   NamespacePair network;
   if (!network.Build()) {
      GTEST_SKIP() << "could not make two network namespaces joined by a veth pair";
   }
   KelTest::ChildResult child = KelTest::RunInChild([&] {
      if (!network.Enter()) {
         ADD_FAILURE() << "setns: " << std::strerror(errno);
      } else {
         Pelion::System::TestSupport::AsPoolThread poolThread;
         CsiTest::ManualWorkItems work;
         QorTest::StringConfig config("");
         KelTest::DefaultLogCapture log;
         HealthTest::RecordingPoster poster;
         Csi::Monitor::GetMonitorLogger()->level = Pelion::Service::kLogTrivia;
         Csi::Notifications::Init();
         Csi::Cluster::ClusterPing::Init();
         Ref<HealthTest::HealthClusterManager> cluster(new HealthTest::HealthClusterManager());
         cluster->SetIsolation({kPeerAddress});
         Csi::Cluster::ClusterManagerHolder() = cluster.Get();
         Ref<Csi::Monitor::IsoAddressMonitor> monitor(new Csi::Monitor::IsoAddressMonitor());
         monitor->Init();
         monitor->Start();

         work.Advance(0);
         EXPECT_TRUE(poster.events.WaitFor(1)) << log.Text();
         work.Advance(3 * kNetSecond);
         ASSERT_EQ(poster.events.Size(), 1u);
         EXPECT_EQ(poster.events.At(0).typeId, "com.zembla.brl.HA.AllIsoAddrsPingable");

         ASSERT_TRUE(network.SetPeerLink(false));
         work.Advance(297 * kNetSecond);
         EXPECT_FALSE(poster.events.WaitFor(2, KelTest::kMustNotHappen));
         work.Advance(3 * kNetSecond);
         ASSERT_EQ(poster.events.Size(), 2u) << log.Text();
         EXPECT_EQ(poster.events.At(1).isolationIp, kPeerAddress);

         // The retry sweep pings at once and then every second until its timeout; the link
         // may take a moment to carry again.
         ASSERT_TRUE(network.SetPeerLink(true));
         work.Advance(2 * kNetSecond);
         for (int ping = 0; ping < 2 && !poster.events.WaitFor(3, std::chrono::seconds(2));
              ++ping) {
            work.Advance(kNetSecond);
         }
         ASSERT_EQ(poster.events.Size(), 3u) << log.Text();
         EXPECT_EQ(poster.events.At(2).typeId, "com.zembla.brl.HA.AllIsoAddrsPingable");

         monitor->Stop();
         Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>::RemoveListener(
             monitor.Get());
         Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>::RemoveListener(
             monitor.Get());
         Csi::Cluster::ClusterManagerHolder() = nullptr;
      }
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
   });
   EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status << "\n" << child.output;
}

} // namespace
