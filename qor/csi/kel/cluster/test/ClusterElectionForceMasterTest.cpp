// A "ForceMasterMsg" names its sender without proving it: the running election verifies the
// forcing master over TLS, at the address the host list gives it, before any state changes.
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/VerifyMasterMessages.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Csi::Cluster::ClusterElection;
using KelElectionTest::DatagramBytes;
using KelElectionTest::ElectionHost;
using KelElectionTest::MakeHostList;
using KelElectionTest::MemoryNetwork;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;
constexpr int64_t kStep = 50000;
constexpr const char* kOutside = "10.9.9.9";

Csi::Cluster::ClusterElectionSettings WithTcpPort(uint32_t port) {
   Csi::Cluster::ClusterElectionSettings settings = KelElectionTest::TestSettings();
   settings.tcpPort = int32_t(port);
   return settings;
}

// host-1 on the in-memory network at 127.0.10.1; host-2 listed at 127.0.0.1, where its
// election answers verifications over the message layer's TLS acceptor; host-3 listed at
// `host3Ip` and silent unless the test speaks for it.
struct ForceCluster {
   explicit ForceCluster(
       const Csi::Cluster::ClusterElectionSettings& oneSettings = KelElectionTest::TestSettings(),
       const std::string& host3Ip = "127.0.10.3")
       : network(clock), list(MakeHostList({{"host-1", {"127.0.10.1"}, MsgTest::TestThumbprint()},
                                            {"host-2", {"127.0.0.1"}, MsgTest::TestThumbprint()},
                                            {"host-3", {host3Ip}}})),
         one(network.Attach("127.0.10.1"), list, "host-1", 5, oneSettings),
         two(network.Attach("127.0.0.1"), list, "host-2", 3, WithTcpPort(server.port)) {
      // Requests go to host-2, replies to host-1.
      Ref<ClusterElection> answering = two.election;
      MsgLib::RegisterMsgTypeListener(Csi::Cluster::kKelVerifyMasterMsg,
                                      [answering](MsgConnection* connection, MsgLib::Msg* msg) {
                                         answering->ReadComplete(connection, msg);
                                      });
      Ref<ClusterElection> asking = one.election;
      MsgLib::RegisterMsgTypeListener(Csi::Cluster::kKelVerifyMasterReply,
                                      [asking](MsgConnection* connection, MsgLib::Msg* msg) {
                                         asking->ReadComplete(connection, msg);
                                      });
      // host-2's loop runs only where a test starts it; it answers either way.
   }

   void StartOne() {
      one.StartReady();
      EXPECT_TRUE(network.WaitRunning("127.0.10.1"));
   }
   void ToOne(const std::string& from, const std::string& bytes) {
      network.Inject(from, "127.0.10.1", bytes);
   }

   Pelion::System::Testing::ManualClock& clock = KelElectionTest::ChildClock();
   MemoryNetwork network;
   MsgTest::TestAcceptor server;
   Ref<Csi::Cluster::ClusterHostList> list;
   ElectionHost one;
   ElectionHost two;
};

// A forged "ForceMasterMsg" from outside the host list in every state that takes a forcing
// master: it is verified at the claimed host's listed address, refused there (host-2 is not
// master) or at once (the receiver's own id), and no state changes, no connect follows.
TEST(ClusterElectionForceMaster, ForgedForcingMasterChangesNoState) {
   MsgTest::RunWithMsgLib(true, [] {
      struct Case {
         const char* name;
         std::function<void(ForceCluster&)> reach;
         uint32_t state;
         const char* claimed;
      };
      const auto chosen = [](uint32_t timeLeft) {
         return [timeLeft](ForceCluster& cluster) {
            cluster.network.RunFor(1 * kSecond, kStep);
            cluster.ToOne("127.0.10.3", DatagramBytes(Csi::Cluster::kStartElectionMsg, "host-3",
                                                      8182, 9, timeLeft, 1));
            cluster.network.RunFor(1 * kSecond, kStep);
         };
      };
      const auto runFor = [](int64_t us) {
         return [us](ForceCluster& cluster) { cluster.network.RunFor(us, kStep); };
      };
      const Case cases[] = {
          {"Startup", runFor(1 * kSecond), ClusterElection::kStartup, "host-2"},
          {"Candidate", runFor(6 * kSecond), ClusterElection::kCandidate, "host-2"},
          {"ChoseMaster", chosen(8 * kSecond), ClusterElection::kChoseMaster, "host-2"},
          // The chosen candidate's time runs out: the wait for its master's datagram.
          {"SlaveConnecting", chosen(kSecond / 2), ClusterElection::kSlaveConnecting, "host-2"},
          {"Master", runFor(16 * kSecond), ClusterElection::kMaster, "host-2"},
          {"Master, claiming its own id", runFor(16 * kSecond), ClusterElection::kMaster, "host-1"},
      };
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         KelTest::DefaultLogCapture log;
         ForceCluster cluster;
         cluster.StartOne();
         c.reach(cluster);
         ASSERT_EQ(cluster.one.owner.LastState(), c.state) << log.Text();
         const size_t changes = cluster.one.owner.Changes().size();

         cluster.ToOne(kOutside, DatagramBytes(Csi::Cluster::kForceMasterMsg, c.claimed,
                                               cluster.server.port));
         cluster.network.RunFor(kStep, kStep);
         const bool own = std::string(c.claimed) == "host-1";
         if (own) {
            EXPECT_TRUE(log.Contains("Master claiming this host's own id host-1 from 10.9.9.9"));
            EXPECT_FALSE(cluster.server.accepted->Take(KelTest::kMustNotHappen));
         } else {
            EXPECT_TRUE(log.Contains("10.9.9.9 is not an address of host host-2 - using "
                                     "127.0.0.1"));
            EXPECT_TRUE(log.Contains("Starting async verify of master host-2 @ 127.0.0.1:" +
                                     std::to_string(cluster.server.port)));
            EXPECT_TRUE(cluster.server.accepted->Take());
            // host-2 is not master of election 0.
            EXPECT_TRUE(log.WaitFor("Master host-2 is invalid")) << log.Text();
         }
         cluster.network.RunFor(1 * kSecond, kStep);
         EXPECT_EQ(log.Count(std::string("Force master ") + c.claimed +
                             " from 10.9.9.9 is not verified - ignored"),
                   1)
             << log.Text();
         EXPECT_EQ(cluster.one.owner.Changes().size(), changes);
         EXPECT_TRUE(cluster.one.owner.Connects().empty());
         EXPECT_FALSE(log.Contains("Forced by master"));
         EXPECT_FALSE(log.Contains("@ 10.9.9.9"));
      }
   });
}

// A forcing master that waits behind another's verification and then gets no answer to its
// own is let go at its mark's deadline (twice the verification time-out), before its own
// verification times out. The election looks every 50 ms here.
TEST(ClusterElectionForceMaster, UnansweredForcingMasterIsLetGoAtItsDeadline) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      Csi::Cluster::ClusterElectionSettings settings = KelElectionTest::TestSettings();
      settings.masterVerifyTimeoutUs = kSecond;
      settings.msgPeriodUs = kStep;
      // host-2's and host-3's address takes the connection and never answers its handshake.
      ForceCluster cluster(settings, "127.0.0.1");
      MsgTest::RawServer silent;
      cluster.StartOne();
      cluster.network.RunFor(1 * kSecond, kStep);
      const size_t changes = cluster.one.owner.Changes().size();
      for (const char* claimed : {"host-2", "host-3"}) {
         cluster.ToOne(kOutside,
                       DatagramBytes(Csi::Cluster::kForceMasterMsg, claimed, silent.port));
      }
      // host-2's verification times out after 1 s; host-3's starts then and would time out
      // 1 s later, past its mark's 2 s.
      cluster.network.RunFor(2 * kSecond, kStep);
      EXPECT_EQ(log.Count("Force master host-2 from 10.9.9.9 is not verified - ignored"), 1)
          << log.Text();
      EXPECT_TRUE(log.Contains("Starting async verify of master host-3 @ 127.0.0.1:" +
                               std::to_string(silent.port)));
      EXPECT_TRUE(log.WaitFor("[UnderWay] 'verification of forcing master host-3' did not end "
                              "within 2000 ms: taken as failed"))
          << log.Text();
      cluster.network.RunFor(kStep, kStep);
      EXPECT_EQ(log.Count("Force master host-3 from 10.9.9.9 was not verified in time - ignored"),
                1)
          << log.Text();
      EXPECT_FALSE(log.Contains("Timeout verifying master host-3"));
      EXPECT_EQ(cluster.one.owner.Changes().size(), changes);
      EXPECT_FALSE(log.Contains("Forced by master"));
   });
}

// The forced master set through the election's force flag (the cluster manager's
// ForceMaster): the master verifies it at its listed address, then follows it.
TEST(ClusterElectionForceMaster, VerifiedForcedMasterTakesOver) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      ForceCluster cluster;
      cluster.StartOne();
      cluster.network.RunFor(16 * kSecond, kStep);
      ASSERT_EQ(cluster.one.owner.LastState(), ClusterElection::kMaster);
      cluster.two.StartReady();
      ASSERT_TRUE(cluster.network.WaitRunning("127.0.0.1"));
      cluster.network.RunFor(2 * kSecond, kStep);
      ASSERT_EQ(cluster.two.owner.LastState(), ClusterElection::kSlave);

      cluster.two.election->ForceMaster();
      cluster.two.election->MasterShutdown();
      cluster.network.RunFor(1500000, kStep);
      EXPECT_EQ(cluster.two.owner.LastState(), ClusterElection::kMaster);
      EXPECT_EQ(cluster.two.owner.Changes().back().electionId, 0u);
      // Verified over TLS before anything changes.
      EXPECT_TRUE(log.WaitFor("Master host-2 is valid")) << log.Text();
      EXPECT_TRUE(log.Contains("Starting async verify of master host-2 @ 127.0.0.1:" +
                               std::to_string(cluster.server.port)));
      cluster.network.RunFor(2 * kSecond, kStep);
      const auto states = cluster.one.owner.States();
      ASSERT_GE(states.size(), 3u);
      EXPECT_EQ(std::vector<uint32_t>(states.end() - 3, states.end()),
                (std::vector<uint32_t>{ClusterElection::kMaster, ClusterElection::kSlaveConnecting,
                                       ClusterElection::kSlave}));
      EXPECT_TRUE(log.Contains("Master => SlaveConnecting : Forced by master"));
      ASSERT_FALSE(cluster.one.owner.Connects().empty());
      EXPECT_EQ(cluster.one.owner.Connects().back(),
                "host-2@127.0.0.1:" + std::to_string(cluster.server.port) + "#0");
   });
}

} // namespace
