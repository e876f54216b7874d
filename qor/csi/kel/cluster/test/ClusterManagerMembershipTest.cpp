// Host lists accepted and refused, the thumbprint push, the main loop's roles on the manual
// clock, the state line, the dump and the complete cluster state.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "pelion/system/test/ManualWallClock.h"
#include "qor/common/QorXml.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

#include <signal.h>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Notifications =
    Csi::Notifications::Notification<Csi::Notifications::CompleteClusterStateChange>;

constexpr int64_t kSecond = 1000000;

Ref<Csi::HostInfo> Unknown(const std::string& id) {
   Ref<Csi::HostInfo> host = Host(id, "", "127.0.0.99");
   host->SetHostInfoState("UNKNOWN");
   return host;
}

Ref<ClusterManagerImpl> MakeWith(World& world, const Ref<Csi::HostList>& list) {
   Ref<ClusterManagerImpl> manager = world.Make();
   manager->SetHostId("host-1");
   manager->UpdateMembershipList(list);
   manager->StartQueues();
   world.clock.Advance(0);
   return manager;
}

Ref<Csi::HostList> FirstList() {
   return List("domain-a", 3,
               {Host("host-1", "AA:01", "127.0.0.1"), Host("host-2", "BB:02", "127.0.0.2")});
}

std::string HostState(ClusterManagerImpl& manager, const std::string& id) {
   Ref<Csi::HostInfo> host;
   if (!manager.GetHostInfo(id, host)) {
      return "(absent)";
   }
   return host->GetSslThumbprint() + "/" +
          (host->GetHostInfoState().IsSet() ? host->GetHostInfoState().GetValue() : "unset");
}

// Hosts the management server does not know keep what this host knows; a refused list changes
// nothing of the current one, and the persisted text is the list as accepted.
TEST(ClusterManagerHostList, UnknownHostsAndRefusedLists) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWith(world, FirstList());

      const std::string peerList = QorOstra::SerializeToXml(
          List("domain-b", 9, {Unknown("host-2"), Host("host-3", "CC:03", "127.0.0.3")}).Get(),
          "csi.version.version1", false);
      manager->NewHostList(0, 9, reinterpret_cast<const uint8_t*>(peerList.data()),
                           uint32_t(peerList.size()), false, 0);
      EXPECT_EQ(log.Count("ignoring update because new faultDomainId domain-b does not match "
                          "mine(domain-a)"),
                1);
      EXPECT_EQ(manager->GetHostListVersion(), 3);
      EXPECT_EQ(HostState(*manager, "host-2"), "BB:02/unset");
      EXPECT_EQ(HostState(*manager, "host-3"), "(absent)");

      EXPECT_TRUE(manager->UpdateMembershipList(
          List("domain-a", 4,
               {Host("host-1", "AA:01", "127.0.0.1"), Unknown("host-2"), Unknown("host-8"),
                Unknown("host-9")})));
      EXPECT_EQ(manager->GetHostListVersion(), 4);
      EXPECT_EQ(HostState(*manager, "host-2"), "BB:02/UNKNOWN");
      Ref<Csi::HostList> copy;
      manager->GetHostList(copy);
      EXPECT_EQ(copy->GetHost()->GetLength(), 2u);

      world.clock.Advance(0);
      const std::string file = KelTest::ReadFile(world.dir / "hostlist");
      ASSERT_EQ(file.rfind("host-1\n", 0), 0u) << file;
      Ref<Ostra::Any> stored = QorOstra::DeserializeFromXml(file.substr(7), true);
      auto* storedList = dynamic_cast<Csi::HostList*>(stored.Get());
      ASSERT_NE(storedList, nullptr);
      ASSERT_EQ(storedList->GetHost()->GetLength(), 2u);
      EXPECT_EQ(storedList->GetHost()->Get(1)->GetSslThumbprint(), "BB:02");

      // Not newer: ignored.
      EXPECT_FALSE(manager->UpdateMembershipList(
          List("domain-a", 4, {Host("host-1", "AA:01", "127.0.0.1")})));
      EXPECT_EQ(HostState(*manager, "host-2"), "BB:02/UNKNOWN");
   });
}

TEST(ClusterManagerHostList, ManagementServerMovesTheFaultDomainAndUnconfigures) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWith(world, FirstList());
      manager->UpdateMembershipList(List("domain-b", 1, {Host("host-1", "AA:01", "127.0.0.1")}));
      EXPECT_EQ(manager->GetFaultDomainId(), "domain-b");
      EXPECT_EQ(manager->GetHostListVersion(), 1);

      manager->UpdateMembershipList(List("", 0, {}));
      EXPECT_EQ(log.Count("HA is being unconfigured. Cluster host list is "
                          "host-1->host-1.example->127.0.0.1\n"),
                1)
          << log.Text();
      EXPECT_EQ(manager->GetFaultDomainId(), "");
   });
}

TEST(ClusterManagerHostList, ThumbprintPushAddsTheNewSetAndRemovesTheGoneOnes) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWith(world, FirstList());
      manager->UpdateMembershipList(
          List("domain-a", 4,
               {Host("host-2", "BB:02", "127.0.0.2"), Host("host-3", "CC:03", "127.0.0.3")}));
      world.clock.Advance(0);
      EXPECT_EQ(world.inventory.added, (std::set<std::string>{"BB:02", "CC:03"}));
      EXPECT_EQ(world.inventory.removed, (std::set<std::string>{"AA:01"}));
      EXPECT_EQ(log.Count("2 thumbprints are to be added, 1 thumbprints are to be removed, number "
                          "thumbprints changes from 2 to 2"),
                1);
   });
}

// The main loop, one pass at a time on the manual clock.
struct Loop {
   explicit Loop(ClusterManagerImpl& manager) : manager(manager) {
      state.prevHostList = manager.GetHostListRef();
   }
   void Pass() { manager.MainLoopIteration(state, false); }

   ClusterManagerImpl& manager;
   ClusterManagerImpl::MainLoopState state;
};

TEST(ClusterManagerMainLoop, OneElectionChangePerPassRepeatsDropped) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWith(world, FirstList());
      Loop loop(*manager);
      manager->ElectionStateChanged(1, 1, nullptr);
      manager->ElectionStateChanged(1, 5, nullptr);
      loop.Pass();
      EXPECT_EQ(manager->GetElectionState(), 1u);
      loop.Pass();
      EXPECT_EQ(manager->GetElectionState(), 5u);
      manager->ElectionStateChanged(1, 5, nullptr);
      loop.Pass();
      EXPECT_EQ(log.Count("Transitioned from"), 2);
      EXPECT_EQ(log.Count("Transitioned from Startup to Candidate"), 1);
      // Startup and Candidate both announce Startup.
      EXPECT_EQ(world.inventory.clusterStates, (std::vector<uint32_t>{1, 1}));
   });
}

// A master of three hosts: one says hello, one never connects, then leaves the list.
TEST(ClusterManagerMainLoop, MasterAddsHelloSlavesAndNotPresentHostsAndDropsThemAgain) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWith(
          world, List("domain-a", 3,
                      {Host("host-1", "AA:01", "127.0.0.1"), Host("host-2", "BB:02", "127.0.0.2"),
                       Host("host-3", "CC:03", "127.0.0.3")}));
      std::vector<Csi::Notifications::CompleteClusterState> posted;
      struct Recorder
          : Csi::Notifications::NotificationHandler<Csi::Notifications::CompleteClusterStateChange>,
            Pelion::ObjectImpl {
         explicit Recorder(std::vector<Csi::Notifications::CompleteClusterState>& out) : out(out) {}
         bool Handle(const Ref<Notifications>& n) override {
            out.push_back(n->GetChanges().front()->state);
            return true;
         }
         std::vector<Csi::Notifications::CompleteClusterState>& out;
      };
      Ref<Recorder> recorder = new Recorder(posted);
      Notifications::AddListener(recorder.Get());

      Loop loop(*manager);
      manager->ElectionStateChanged(9, 6, nullptr);
      loop.Pass();
      EXPECT_EQ(world.inventory.clusterStates, (std::vector<uint32_t>{3}));
      Ref<FakeConnection> connection = new FakeConnection("127.0.0.2");
      manager->ReadComplete(connection.Get(), Hello("host-2", 9).Get());
      loop.Pass();
      EXPECT_EQ(world.inventory.hostStates, (std::vector<std::string>{"host-2=0"}));
      auto sent = connection->SentTypes();
      EXPECT_EQ(std::count(sent.begin(), sent.end(), 1u), 1);

      world.clock.Advance(10 * kSecond);
      loop.Pass();
      loop.Pass();
      EXPECT_EQ(log.Count("Adding not-present slave host host-3"), 1);
      std::unordered_map<std::string, Ref<Csi::Cluster::ClusterSlave>> slaves;
      manager->GetSlaveRecords(slaves);
      ASSERT_EQ(slaves.size(), 2u);
      EXPECT_EQ(uint32_t(slaves["host-3"]->GetState()), 1u);

      world.clock.Advance(0);
      ASSERT_FALSE(posted.empty());
      const auto& last = posted.back();
      EXPECT_EQ(last.masterId, "host-1");
      EXPECT_TRUE(last.masterHasQuorum);
      EXPECT_EQ(last.clusterState, 3u);
      EXPECT_EQ(last.hostStates, (std::map<std::string, uint32_t>{{"host-2", 0}, {"host-3", 1}}));
      EXPECT_TRUE(manager->HasQuorum());

      // host-2 leaves the list: its record goes, its connection closes, one report.
      manager->UpdateMembershipList(
          List("domain-a", 4,
               {Host("host-1", "AA:01", "127.0.0.1"), Host("host-3", "CC:03", "127.0.0.3")}));
      loop.Pass();
      EXPECT_EQ(world.inventory.hostStates,
                (std::vector<std::string>{"host-2=0", "host-3=1", "host-2=none"}));
      EXPECT_GE(connection->closes, 1);
      // Only an unreachable slave is left: no quorum.
      world.clock.Advance(0);
      EXPECT_FALSE(posted.back().masterHasQuorum);
      EXPECT_FALSE(manager->HasQuorum());

      // Master -> Uninitialized: every record closed, none left.
      manager->ElectionStateChanged(9, 0, nullptr);
      loop.Pass();
      manager->GetSlaveRecords(slaves);
      EXPECT_TRUE(slaves.empty());
      world.clock.Advance(0);
      EXPECT_EQ(posted.back().clusterState, 0u);
      EXPECT_FALSE(manager->HasQuorum());
      Notifications::RemoveListener(recorder.Get());
   });
}

TEST(ClusterManagerMainLoop, StateLineOncePerIntervalWithTheMastersView) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeWith(world, FirstList());
      Loop loop(*manager);
      manager->ElectionStateChanged(2, 6, nullptr);
      loop.Pass();
      EXPECT_EQ(log.Count("[ClusterManagerImpl::LogState]"), 0);
      world.clock.Advance(601 * kSecond);
      loop.Pass();
      loop.Pass();
      EXPECT_EQ(log.Count("[ClusterManagerImpl::LogState] hostId=host-1 state=Master master=None "
                          "isolated=false host-list-version=3 config-version=0 "
                          "vm-metadata-version=0 slv-mst-tdiff-sec=0"),
                1)
          << log.Text();
   });
}

// The slave waits for its master's confirmation before it announces itself.
TEST(ClusterManagerMainLoop, SlaveIsAnnouncedOnlyAfterTheConfirmation) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      signal(SIGPIPE, SIG_IGN);
      Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
      const int64_t localNow = int64_t(1700000000) * kSecond;
      Pelion::System::Testing::ManualWallClock wallClock(localNow);
      Ref<ClusterManagerImpl> manager = MakeWith(world, FirstList());
      Loop loop(*manager);
      manager->ElectionStateChanged(3, 1, nullptr);
      loop.Pass();
      MsgTest::RawServer server;
      Ref<Csi::Cluster::ClusterMaster> master;
      ASSERT_TRUE(manager->ConnectToMaster("127.0.0.1", int32_t(server.port), 3, "host-2", master));
      const int peer = server.Accept();
      ASSERT_EQ(MsgTest::RawServer::Receive(peer, 46).size(), 46u);
      manager->ElectionStateChanged(3, 4, master);
      loop.Pass();
      loop.Pass();
      EXPECT_EQ(world.inventory.clusterStates, (std::vector<uint32_t>{1}));

      auto send = [&](uint32_t type, const std::string& body) {
         const std::string frame = MsgTest::Frame(type, body);
         ASSERT_EQ(::send(peer, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
      };
      send(1, "");
      ASSERT_TRUE(KelTest::WaitUntil([&] { return manager->IsMasterConfirmed(); }));
      loop.Pass();
      EXPECT_EQ(world.inventory.clusterStates, (std::vector<uint32_t>{1, 2}));
      Csi::Notifications::CompleteClusterState view;
      manager->ComputeCompleteClusterState(view);
      EXPECT_EQ(view.clusterState, 2u);
      EXPECT_EQ(view.masterId, "host-2");
      EXPECT_FALSE(view.masterHasQuorum);
      EXPECT_TRUE(view.hostStates.empty());

      // The state line shows the master and the clock difference in whole seconds, truncated.
      struct Case {
         int64_t masterAhead;
         const char* shown;
      };
      const Case kCases[] = {{-2500000, "slv-mst-tdiff-sec=2"},
                             {2500000, "slv-mst-tdiff-sec=-2"},
                             {3600 * kSecond, "slv-mst-tdiff-sec=-3600"}};
      for (const Case& c : kCases) {
         SCOPED_TRACE(c.shown);
         std::string body(8, '\0');
         Csi::Cluster::StoreLE64(reinterpret_cast<uint8_t*>(body.data()),
                                 uint64_t(localNow + c.masterAhead));
         send(4, body);
         ASSERT_TRUE(KelTest::WaitUntil(
             [&] { return manager->GetSlaveMasterTimeDiff() == -c.masterAhead; }));
         world.clock.Advance(601 * kSecond);
         loop.Pass();
         EXPECT_EQ(log.Count(std::string("state=Slave master=host-2 isolated=false "
                                         "host-list-version=3 config-version=0 "
                                         "vm-metadata-version=0 ") +
                             c.shown),
                   1)
             << log.Text();
      }

      // The dump of a slave with its master.
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      manager->DumpState(*writer, "   ", Csi::Notifications::DumpStateChange::kReasonFailoverStart);
      const std::string dump = writer->GetString();
      EXPECT_NE(dump.find("   ElectionInfo: state=Slave id=3\n"), std::string::npos) << dump;
      EXPECT_NE(dump.find("   Master: hostid=host-2 ipAddr=127.0.0.1 port="), std::string::npos);
      EXPECT_NE(dump.find("   receivedMasterConfirm=true\n"), std::string::npos);
      EXPECT_NE(dump.find("poweredOnSetVersion="), std::string::npos);
      EXPECT_EQ(dump.find("Locally powered-on vms"), std::string::npos);
      close(peer);
   });
}

TEST(ClusterManagerDump, UserDumpListsPoweredOnVmsAndBadAddresses) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Ref<ClusterManagerImpl> manager = MakeWith(world, FirstList());
      manager->AddBadIP("10.1.1.1", 0);
      world.clock.Advance(2 * kSecond);
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      Ref<Csi::Notifications::DumpStateChange> change =
          new Csi::Notifications::DumpStateChange(writer.Get(), 0);
      manager->Handle(new ClusterManagerImpl::DumpNotification(change));
      const std::string dump = writer->GetString();
      EXPECT_EQ(dump.rfind("\nMODULE=ClusterManager\n   hostId=host-1\n", 0), 0u) << dump;
      EXPECT_NE(dump.find("   Locally powered-on vms\n"), std::string::npos);
      EXPECT_NE(dump.find("   Bad IPs:\n   10.1.1.1 bad      Invalid Credentials for 2 seconds, "
                          "last time 2 seconds ago\n"),
                std::string::npos)
          << dump;
      EXPECT_EQ(dump.find("Master"), std::string::npos);
      EXPECT_NE(dump.find("   ClusterPersistence:\n"), std::string::npos);
      EXPECT_NE(dump.find("   MsgLib:\n"), std::string::npos);
   });
}

} // namespace
} // namespace ClusterManagerTest
