// Elections of several hosts in one process over the in-memory network, on the manual clock.
#include "pelion/core/StringWriter.h"
#include "pelion/system/PanicOutput.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Csi::Cluster::ClusterElection;
using KelElectionTest::ElectionHost;
using KelElectionTest::FakeOwner;
using KelElectionTest::MakeHostList;
using KelElectionTest::MemoryNetwork;
using Pelion::Ref;
using Pelion::System::Testing::ManualClock;

constexpr int64_t kSecond = 1000000;
// The network moves the clock in 50 ms steps.
constexpr int64_t kStep = 50000;

using State = ClusterElection::State;
constexpr uint32_t kUninitialized = ClusterElection::kUninitialized;
constexpr uint32_t kStartup = ClusterElection::kStartup;
constexpr uint32_t kChoseMaster = ClusterElection::kChoseMaster;
constexpr uint32_t kSlaveConnecting = ClusterElection::kSlaveConnecting;
constexpr uint32_t kSlave = ClusterElection::kSlave;
constexpr uint32_t kCandidate = ClusterElection::kCandidate;
constexpr uint32_t kMaster = ClusterElection::kMaster;

// Up to three hosts, 127.0.10.1-3, each with its election on the network.
struct Cluster {
   explicit Cluster(const std::vector<uint32_t>& datastores) : network(clock) {
      list = MakeHostList(
          {{"host-1", {"127.0.10.1"}}, {"host-2", {"127.0.10.2"}}, {"host-3", {"127.0.10.3"}}});
      for (size_t i = 0; i < datastores.size(); ++i) {
         const std::string n = std::to_string(i + 1);
         hosts.push_back(std::make_unique<ElectionHost>(network.Attach("127.0.10." + n), list,
                                                        "host-" + n, datastores[i]));
      }
   }
   ~Cluster() {
      for (auto& host : hosts) {
         host->election->Stop();
      }
   }

   ElectionHost& Host(int n) { return *hosts[size_t(n - 1)]; }
   // Starts host n ready to run and waits until its election reads the network.
   void Start(int n) {
      Host(n).StartReady();
      EXPECT_TRUE(network.WaitRunning("127.0.10." + std::to_string(n)));
   }
   // When host n entered `state` the last time, relative to `since`; -1 when never.
   int64_t EnteredAt(int n, uint32_t state, uint64_t since) {
      int64_t at = -1;
      for (const FakeOwner::Change& change : Host(n).owner.Changes()) {
         if (change.state == state) {
            at = int64_t(change.at - since);
         }
      }
      return at;
   }

   ManualClock& clock = KelElectionTest::ChildClock();
   MemoryNetwork network;
   Ref<Csi::Cluster::ClusterHostList> list;
   std::vector<std::unique_ptr<ElectionHost>> hosts;
};

// Goodness 5, 5, 3: the 5 with the greater host id stands at 5 s and is master at 15 s; the
// others choose it and end as its slaves.
TEST(ClusterElectionStates, BestHostWithGreaterIdBecomesMaster) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      Cluster cluster({5, 5, 3});
      const uint64_t start = cluster.network.Now();
      for (int n = 1; n <= 3; ++n) {
         cluster.Start(n);
      }
      cluster.network.RunFor(17 * kSecond, kStep);

      EXPECT_EQ(cluster.Host(2).owner.States(),
                (std::vector<uint32_t>{kStartup, kCandidate, kMaster}));
      EXPECT_NEAR(double(cluster.EnteredAt(2, kCandidate, start)), 5.0 * kSecond, 2.0 * kStep);
      EXPECT_NEAR(double(cluster.EnteredAt(2, kMaster, start)), 15.0 * kSecond, 3.0 * kStep);
      EXPECT_TRUE(
          log.Contains("[ClusterElection::ChangeState] Candidate => Master : Master selected"));
      for (int n : {1, 3}) {
         SCOPED_TRACE(n);
         EXPECT_EQ(cluster.Host(n).owner.States(),
                   (std::vector<uint32_t>{kStartup, kChoseMaster, kSlaveConnecting, kSlave}));
         EXPECT_EQ(cluster.Host(n).owner.Connects().size(), 1u);
         EXPECT_EQ(cluster.Host(n).owner.Connects()[0].rfind("host-2@127.0.10.2:8182#", 0), 0u);
         // The slave's change carries the master record; its election id is the master's.
         const FakeOwner::Change last = cluster.Host(n).owner.Changes().back();
         EXPECT_TRUE(last.hasMaster);
         EXPECT_EQ(last.electionId, cluster.Host(2).owner.Changes().back().electionId);
         EXPECT_NE(last.electionId, 0u);
      }
      EXPECT_TRUE(log.Contains("Found better goodness host host-2"));
   });
}

// Whatever escapes the election's loop ends the process, to be restarted from outside, rather
// than leaving the agent running without an election.
TEST(ClusterElectionStates, AnExceptionEscapingTheLoopEndsTheProcessInAPanic) {
   KelTest::ScratchDirectory dir;
   const std::string config = QorTest::WriteAppConfig(dir, "");
   const KelTest::ChildResult child = KelTest::RunInChild([&] {
      QorTest::StartApp(config);
      Pelion::System::InstallPanicOutput();
      Cluster cluster({5});
      cluster.Host(1).inventory.firewallThrows = true;
      cluster.Host(1).StartReady();
      KelTest::ThreadTestFlag never;
      never.WaitFor();
      _exit(0);
   });
   ASSERT_TRUE(child.AbortedBySignal(SIGABRT)) << "status " << child.status << "\n" << child.output;
   EXPECT_NE(child.output.find("[AgentLoop] Loop 'ClusterElection' ended by an exception: "
                               "St13runtime_error(firewall helper crashed)"),
             std::string::npos)
       << child.output;
}

// A host that starts beside a master hears it within a period and becomes its slave without
// standing. Without heartbeats the slave returns to Startup after the master timeout; when its
// connection dies, within a second.
TEST(ClusterElectionStates, SlaveJoinsAMasterAndLeavesWhenItGoesQuiet) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      Cluster cluster({5, 3});
      cluster.Start(1);
      cluster.network.RunFor(16 * kSecond, kStep);
      ASSERT_EQ(cluster.Host(1).owner.LastState(), kMaster);

      const uint64_t joined = cluster.network.Now();
      cluster.Start(2);
      cluster.network.RunFor(1100000, kStep);
      EXPECT_EQ(cluster.Host(2).owner.States(),
                (std::vector<uint32_t>{kStartup, kSlaveConnecting, kSlave}));
      const int64_t slaveAt = cluster.EnteredAt(2, kSlave, joined);
      EXPECT_LE(slaveAt, 1 * kSecond + kStep);

      // Heartbeats keep it; their absence for the master timeout ends it.
      for (int i = 0; i < 12; ++i) {
         cluster.network.RunFor(1 * kSecond, kStep);
         cluster.Host(2).election->ResetSlaveTimeout();
      }
      EXPECT_EQ(cluster.Host(2).owner.LastState(), kSlave);
      const uint64_t quiet = cluster.network.Now();
      cluster.network.RunFor(9 * kSecond, kStep);
      EXPECT_EQ(cluster.Host(2).owner.LastState(), kSlave);
      cluster.network.RunFor(2500000, kStep);
      const int64_t lostAt = cluster.EnteredAt(2, kStartup, quiet);
      EXPECT_GE(lostAt, 10 * kSecond);
      EXPECT_LE(lostAt, 11 * kSecond + kStep);
      EXPECT_TRUE(log.Contains("Slave timed out"));
      EXPECT_TRUE(log.Contains("[ClusterElection::ChangeState] Slave => Startup : Lost master"));

      // It rejoins at once; then its connection dies.
      cluster.network.RunFor(1500000, kStep);
      ASSERT_EQ(cluster.Host(2).owner.LastState(), kSlave);
      cluster.Host(2).election->ResetSlaveTimeout();
      const uint64_t died = cluster.network.Now();
      cluster.Host(2).election->MasterShutdown();
      cluster.network.RunFor(1 * kSecond + kStep, kStep);
      const int64_t diedAt = cluster.EnteredAt(2, kStartup, died);
      EXPECT_GE(diedAt, 0);
      EXPECT_LE(diedAt, 1 * kSecond + kStep);
   });
}

// The host agent goes away while the master's datagram waits: as Startup reads it, or as
// SlaveConnecting (after its chosen candidate went quiet) reads it. The host says no hello and
// never becomes a slave until the host agent is back; then it joins.
TEST(ClusterElectionStates, AHostThatLosesItsHostAgentAsItReadsTheMasterNeverJoins) {
   for (const bool inStartup : {true, false}) {
      SCOPED_TRACE(inStartup ? "Startup" : "SlaveConnecting");
      QorTest::RunInApp([inStartup] {
         KelTest::DefaultLogCapture log;
         // Before the cluster: its elections, which run the hook, end first.
         std::atomic<int> lost{0};
         std::atomic<bool> armed{false};
         Cluster cluster({5, 3});
         ElectionHost& host = cluster.Host(2);
         const auto loseHostAgent = [&host, &lost, &armed] {
            if (armed && lost++ == 0) {
               host.election->HostAgentConnectionChanged(false);
            }
         };
         std::vector<uint32_t> before;
         if (inStartup) {
            host.owner.onDatagram = loseHostAgent;
            cluster.Start(1);
            cluster.network.RunFor(16 * kSecond, kStep);
            ASSERT_EQ(cluster.Host(1).owner.LastState(), kMaster);
            armed = true;
            cluster.Start(2);
            before = {kStartup};
         } else {
            // Host 2 chooses host 1, which then goes quiet until host 2 waits in SlaveConnecting.
            host.owner.onSenderCheck = loseHostAgent;
            cluster.Start(1);
            cluster.Start(2);
            cluster.network.RunFor(6 * kSecond, kStep);
            ASSERT_EQ(host.owner.LastState(), kChoseMaster);
            cluster.network.SetCutOff("127.0.10.1", true);
            cluster.network.RunFor(10 * kSecond, kStep);
            ASSERT_EQ(host.owner.LastState(), kSlaveConnecting);
            armed = true;
            cluster.network.SetCutOff("127.0.10.1", false);
            before = {kStartup, kChoseMaster, kSlaveConnecting, kStartup};
         }
         cluster.network.RunFor(3 * kSecond, kStep);
         EXPECT_EQ(lost, 1);
         before.push_back(kUninitialized);
         EXPECT_EQ(host.owner.States(), before);
         EXPECT_TRUE(host.owner.Connects().empty());
         EXPECT_TRUE(log.Contains("=> Uninitialized : Not connected to host agent"));

         host.election->HostAgentConnectionChanged(true);
         cluster.network.RunFor(2 * kSecond, kStep);
         EXPECT_EQ(host.owner.LastState(), kSlave);
         EXPECT_EQ(host.owner.Connects().size(), 1u);
      });
   }
}

// An isolated master drops to Startup and does not stand again while isolated.
TEST(ClusterElectionStates, IsolatedMasterDropsToStartupAndWaits) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      Cluster cluster({5});
      cluster.Start(1);
      cluster.network.RunFor(16 * kSecond, kStep);
      ASSERT_EQ(cluster.Host(1).owner.LastState(), kMaster);
      cluster.Host(1).owner.isolated = true;
      cluster.network.RunFor(1 * kSecond, kStep);
      EXPECT_EQ(cluster.Host(1).owner.LastState(), kStartup);
      EXPECT_TRUE(
          log.Contains("[ClusterElection::ChangeState] Master => Startup : Election cancelled"));
      cluster.network.RunFor(12 * kSecond, kStep);
      EXPECT_EQ(cluster.Host(1).owner.LastState(), kStartup);
      cluster.Host(1).owner.isolated = false;
      cluster.network.RunFor(6 * kSecond, kStep);
      EXPECT_EQ(cluster.Host(1).owner.LastState(), kCandidate);
   });
}

// A new fault-domain id sends a running election through Uninitialized and a fresh Startup;
// a host list without the local host leaves it Uninitialized.
TEST(ClusterElectionStates, IdentityChangesRestartTheElection) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      Cluster cluster({5});
      ElectionHost& host = cluster.Host(1);
      cluster.Start(1);
      cluster.network.RunFor(6 * kSecond, kStep);
      ASSERT_EQ(host.owner.LastState(), kCandidate);

      host.election->SetHostList(MakeHostList({{"host-1", {"127.0.10.1"}}}, "domain-2"));
      cluster.network.RunFor(kSecond, kStep);
      EXPECT_EQ(host.owner.States(),
                (std::vector<uint32_t>{kStartup, kCandidate, kUninitialized, kStartup}));
      EXPECT_TRUE(log.Contains("[ClusterElection::ChangeState] Uninitialized => Startup : Have "
                               "host list, connected to kovd, and listening on tcp socket"));

      host.election->SetHostList(MakeHostList({{"host-9", {"127.0.10.9"}}}, "domain-2"));
      cluster.network.RunFor(kSecond, kStep);
      EXPECT_EQ(host.owner.LastState(), kUninitialized);
      EXPECT_TRUE(log.Contains("localhost not in new host list"));
      EXPECT_TRUE(log.Contains(
          "[ClusterElection::ChangeState] Startup => Uninitialized : Local host not in host list"));
   });
}

// Ids that do not fit in the datagram fail the host list, naming the field, its length and
// the limit; the election stays Uninitialized.
TEST(ClusterElectionStates, IdsTooLongForTheDatagramKeepItUninitialized) {
   QorTest::RunInApp([] {
      const std::string longId(101, 'h');
      const std::string longDomain(104, 'd');
      struct Case {
         const char* name;
         std::string hostId;
         std::string domain;
         const char* line;
      };
      const Case cases[] = {
          {"host id", longId, "domain-1", "host id is 101 bytes long, longer than 100"},
          {"fault domain", "host-1", longDomain,
           "fault domain id is 104 bytes long, longer than 103"},
      };
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         KelTest::DefaultLogCapture log;
         MemoryNetwork network(KelElectionTest::ChildClock());
         ElectionHost host(network.Attach("127.0.10.1"),
                           MakeHostList({{c.hostId, {"127.0.10.1"}}}, c.domain), c.hostId, 1);
         host.StartReady();
         EXPECT_TRUE(log.WaitFor(c.line));
         EXPECT_TRUE(KelTest::WaitUntil(
             [&] { return log.Contains("[ClusterElection::RunElection] Not running election"); }));
         EXPECT_TRUE(host.owner.States().empty());
      }
   });
}

// Reasons that keep the election from running, and the events they raise: none for goodness
// until it was once known and the host agent is connected.
TEST(ClusterElectionStates, ReasonsStopTheElectionAndRaiseEvents) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      Cluster cluster({0});
      ElectionHost& host = cluster.Host(1);
      host.StartReady();
      EXPECT_TRUE(log.WaitFor("IM reprts no locally accessible datastores."));
      EXPECT_EQ(host.election->GetUninitializedReasons(),
                uint32_t(ClusterElection::kReasonGoodness));

      host.inventory.datastores = 2;
      host.election->UpdateGoodness();
      ASSERT_TRUE(host.owner.WaitForState(kStartup, KelTest::kMustHappen));
      ASSERT_TRUE(cluster.network.WaitRunning("127.0.10.1"));

      host.inventory.datastores = 0;
      host.election->UpdateGoodness();
      cluster.network.RunFor(kSecond, kStep);
      EXPECT_EQ(host.owner.LastState(), kUninitialized);
      EXPECT_TRUE(log.Contains("[ClusterElection::ChangeState] Startup => Uninitialized : The "
                               "node goodness has not been determined"));
      host.inventory.datastores = 2;
      host.election->UpdateGoodness();
      host.election->SetUninitializedReason(ClusterElection::kReasonTcpSockets);
      host.election->SetUninitializedReason(ClusterElection::kReasonHostAgent);
      // With the host agent gone no event is raised for a new reason.
      host.election->SetUninitializedReason(ClusterElection::kReasonLocalStore);
      host.election->ClearUninitializedReason(ClusterElection::kReasonLocalStore);
      host.election->HostAgentConnectionChanged(true);
      host.election->ClearUninitializedReason(ClusterElection::kReasonTcpSockets);
      EXPECT_TRUE(host.owner.WaitForState(kStartup, KelTest::kMustHappen));
      ASSERT_TRUE(host.events.WaitForCount(4));
      EXPECT_EQ(host.events.Posted(),
                (std::vector<std::string>{
                    "com.zembla.brl.HA.HostAgentErrorEvent error reason=unknownElectionGoodness",
                    "com.zembla.brl.HA.HostAgentErrorEvent info reason=knownElectionGoodness",
                    "com.zembla.brl.HA.HostAgentErrorEvent error reason=tcpSocketsNotSetup",
                    "com.zembla.brl.HA.HostAgentErrorEvent info reason=tcpSocketsSetup"}));
      EXPECT_EQ(ClusterElection::GetUninitializedReasonsText(31),
                "Not connected to host agent and Tcp sockets not setup and Local datastore "
                "inaccessible and The node goodness has not been determined and Firewall closed");
   });
}

// A firewall that does not open is asked again each message period, with no new host list,
// while nothing else keeps the host out; a new host list asks again at once.
TEST(ClusterElectionStates, AFirewallThatDidNotOpenIsRetriedEachPeriod) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      // Longer steps: the network waits a while at each one for a reader that is not there.
      constexpr int64_t kIdleStep = 250000;
      Cluster cluster({2});
      ElectionHost& host = cluster.Host(1);
      host.inventory.openSucceeds = false;
      host.StartReady();
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         return host.election->GetUninitializedReasons() == ClusterElection::kReasonFirewall;
      }));
      const int refused = host.inventory.opens;
      cluster.network.RunFor(3 * kSecond, kIdleStep);
      EXPECT_TRUE(host.owner.States().empty());
      EXPECT_GE(host.inventory.opens - refused, 2);
      EXPECT_LE(host.inventory.opens - refused, 4);

      // Not while another reason is set: the firewall would be closed again at once.
      host.election->SetUninitializedReason(ClusterElection::kReasonTcpSockets);
      cluster.network.RunFor(kSecond, kIdleStep);
      const int whileOut = host.inventory.opens;
      cluster.network.RunFor(3 * kSecond, kIdleStep);
      EXPECT_EQ(host.inventory.opens, whileOut);

      host.inventory.openSucceeds = true;
      host.election->ClearUninitializedReason(ClusterElection::kReasonTcpSockets);
      cluster.network.RunFor(kSecond + kIdleStep, kIdleStep);
      EXPECT_EQ(host.owner.States(), (std::vector<uint32_t>{kStartup}));
      EXPECT_EQ(host.election->GetUninitializedReasons(), 0u);
      EXPECT_EQ(log.Count("[ClusterElection::RetryFirewall] Firewall opened on a retry"), 1);
      ASSERT_TRUE(host.events.WaitForCount(4));
      EXPECT_EQ(host.events.Posted(),
                (std::vector<std::string>{
                    "com.zembla.brl.HA.HostAgentErrorEvent error reason=firewallClosed",
                    "com.zembla.brl.HA.HostAgentErrorEvent error reason=tcpSocketsNotSetup",
                    "com.zembla.brl.HA.HostAgentErrorEvent info reason=tcpSocketsSetup",
                    "com.zembla.brl.HA.HostAgentErrorEvent info reason=firewallOpen"}));
   });
}

TEST(ClusterElectionStates, NewHostListRetriesTheFirewall) {
   QorTest::RunInApp([] {
      Cluster cluster({2});
      ElectionHost& host = cluster.Host(1);
      host.inventory.openSucceeds = false;
      host.StartReady();
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         return host.election->GetUninitializedReasons() == ClusterElection::kReasonFirewall;
      }));
      host.inventory.openSucceeds = true;
      host.election->SetHostList(cluster.list);
      EXPECT_TRUE(host.owner.WaitForState(kStartup, KelTest::kMustHappen));
      EXPECT_EQ(host.owner.States(), (std::vector<uint32_t>{kStartup}));
   });
}

// A host that watches its VMs without its host agent takes part but never wins, even with the
// greater goodness; set and cleared from another thread while the loop runs.
TEST(ClusterElectionStates, TiviqOnlyHostDefersToTheOthers) {
   QorTest::RunInApp([] {
      Cluster cluster({9, 1});
      cluster.Start(1);
      cluster.Host(1).election->TiviqStateChanged(true);
      cluster.Start(2);
      cluster.network.RunFor(17 * kSecond, kStep);
      EXPECT_EQ(cluster.Host(2).owner.LastState(), kMaster);
      EXPECT_EQ(cluster.Host(1).owner.LastState(), kSlave);
      // The host agent is back and the connection drops: it joins the master there is.
      cluster.Host(1).election->HostAgentConnectionChanged(true);
      // A slave reads for a second before it looks at the flag, then hears the master
      // within a period.
      cluster.Host(1).election->MasterShutdown();
      cluster.network.RunFor(2500000, kStep);
      EXPECT_EQ(cluster.Host(1).owner.LastState(), kSlave);
   });
}

// With candidacy refused a host never stands: each Startup timeout ends in a cancelled
// candidacy.
TEST(ClusterElectionStates, CandidacyRefusedNeverStands) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      Cluster cluster({5});
      cluster.Host(1).election->SetCandidateAllowed(false);
      cluster.Start(1);
      cluster.network.RunFor(12 * kSecond, kStep);
      EXPECT_EQ(cluster.Host(1).owner.States(),
                (std::vector<uint32_t>{kStartup, kCandidate, kStartup, kCandidate, kStartup}));
      EXPECT_TRUE(
          log.Contains("[ClusterElection::ChangeState] Candidate => Startup : Election cancelled"));
      cluster.Host(1).election->SetCandidateAllowed(true);
      cluster.network.RunFor(16 * kSecond, kStep);
      EXPECT_EQ(cluster.Host(1).owner.LastState(), kMaster);
   });
}

// kel.nodeGoodness overrides the datastore count in every datagram.
TEST(ClusterElectionStates, ConfiguredGoodnessOverridesDatastores) {
   QorTest::RunInApp(
       [] {
          Cluster cluster({5});
          cluster.Start(1);
          cluster.network.RunFor(kSecond, kStep);
          const auto sent = cluster.network.Sent();
          ASSERT_FALSE(sent.empty());
          Csi::Cluster::ElectionDatagram datagram;
          std::memcpy(datagram.Data(), sent.back().bytes.data(), Csi::Cluster::kElectionMsgSize);
          EXPECT_EQ(datagram.GetGoodness(), 42u);
          EXPECT_EQ(cluster.Host(1).election->GetGoodness(), 42u);
       },
       "<kel><nodeGoodness>42</nodeGoodness></kel>");
}

// Whether this machine has a non-loopback IPv6 address, without which IPv6 texts do not
// resolve into the host list.
bool HasConfiguredIpv6() {
   ifaddrs* all = nullptr;
   if (getifaddrs(&all) != 0) {
      return false;
   }
   bool found = false;
   for (ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6 &&
          !IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr)) {
         found = true;
      }
   }
   freeifaddrs(all);
   return found;
}

// With an IPv6 peer the socket is IPv6 and IPv4 peers are addressed IPv4-mapped; what they
// send shows their dotted quad.
TEST(ClusterElectionStates, MixedFamiliesShareOneIpv6Socket) {
   if (!HasConfiguredIpv6()) {
      GTEST_SKIP() << "no configured IPv6 address";
   }
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      MemoryNetwork network(KelElectionTest::ChildClock());
      ElectionHost host(
          network.Attach("127.0.10.1"),
          MakeHostList(
              {{"host-1", {"127.0.10.1"}}, {"host-2", {"fd00::46:2"}}, {"host-3", {"127.0.10.3"}}}),
          "host-1", 2);
      host.StartReady();
      ASSERT_TRUE(network.WaitRunning("127.0.10.1"));
      std::set<std::string> sentTo;
      for (const MemoryNetwork::Datagram& datagram : network.Sent()) {
         EXPECT_EQ(datagram.toFamily, AF_INET6) << datagram.to;
         sentTo.insert(datagram.to);
      }
      EXPECT_EQ(sentTo, (std::set<std::string>{"fd00::46:2", "127.0.10.3"}));

      Csi::Cluster::ElectionDatagram datagram;
      datagram.SetType(9);
      datagram.SetBuildNumber(Csi::Cluster::kElectionBuildNumber);
      datagram.SetFaultDomainId("domain-1");
      datagram.SetHostId("host-3");
      network.Inject("127.0.10.3", "127.0.10.1",
                     std::string(reinterpret_cast<const char*>(datagram.Data()),
                                 Csi::Cluster::kElectionMsgSize));
      EXPECT_TRUE(log.WaitFor("Ignoring message of type 9 from 127.0.10.3"));
   });
}

TEST(ClusterElectionStates, DumpShowsStateTimeoutsVersionsAndDestinations) {
   QorTest::RunInApp([] {
      Cluster cluster({5});
      cluster.Host(1).election->SetPendingVersion(2, 44);
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      cluster.Host(1).election->Dump(*writer, "> ");
      EXPECT_EQ(writer->GetString(),
                "> ClusterElection:\n"
                ">    hostListValid=false state=Uninitialized id=0\n"
                ">    UninitializedReasons: Not connected to host agent and Tcp sockets not setup "
                "and The "
                "node goodness has not been determined\n"
                ">    Timeouts: startup=5 delay=5 master=10 election 10\n"
                ">    electionMsgFrequency=1000000 hostId=host-1 udpPort=8182 tcpPort=8182\n"
                ">    version change pending:>    newVersion[vm-metadata]: 44"
                ">    version[hostlist]: 7\n"
                ">    version[cluster-config]: 0\n"
                ">    version[vm-metadata]: 0\n"
                ">    version[kv-store]: 0\n"
                ">    SendToList:\n");
   });
}

} // namespace
