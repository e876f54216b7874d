// The master's slave records: a host that says hello again, a stale connection's death, the
// power-on lists of slaves, test-ping replies nobody asked for, a slave speaking as a master,
// and the process-wide manager.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"

#include "pelion/system/ScheduledItemMixin.h"
#include "qor/csi/kel/cluster/ClusterPingSockets.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "qor/csi/kel/service/EventManagerOwner.h"

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterManagerImpl;
using Csi::Cluster::ClusterSlave;
using SlaveMap = std::unordered_map<std::string, Ref<ClusterSlave>>;

struct Master {
   explicit Master(World& world) : manager(world.Make()) {
      manager->SetHostId("host-1");
      manager->UpdateMembershipList(
          List("domain-a", 3,
               {Host("host-1", "AA:01", "127.0.0.1"), Host("host-2", "BB:02", "127.0.0.2")}));
      loop.prevHostList = manager->GetHostListRef();
      manager->ElectionStateChanged(4, 6, nullptr);
      Pass();
   }
   void Pass() { manager->MainLoopIteration(loop, false); }
   // host-2 says hello on `connection` and the main loop takes it in.
   void HelloFromHost2(FakeConnection& connection) {
      manager->ReadComplete(&connection, Hello("host-2", 4).Get());
      Pass();
   }
   Ref<ClusterSlave> Record(const std::string& id) {
      SlaveMap slaves;
      manager->GetSlaveRecords(slaves);
      return slaves.count(id) != 0 ? slaves[id] : nullptr;
   }

   Ref<ClusterManagerImpl> manager;
   ClusterManagerImpl::MainLoopState loop;
};

class NoWatch : public Pelion::System::ScheduledItemMixin, public Pelion::ObjectImpl {
public:
   bool Cancel() override { return false; }
};

// A host without IPv6 ICMP: the ping engine cannot ping an IPv6 address.
class Ipv4OnlyPingSockets : public Csi::Cluster::ClusterPingSockets, public Pelion::ObjectImpl {
public:
   int Open(int family, int) override { return family == AF_INET ? 40 : -EAFNOSUPPORT; }
   int SetNonBlocking(int) override { return 0; }
   int SetIpv6ChecksumOffset(int, int) override { return 0; }
   int SendTo(int, const uint8_t*, size_t, const sockaddr*, socklen_t) override { return 0; }
   ssize_t Receive(int, uint8_t*, size_t) override { return -1; }
   void Close(int) override {}
   void WatchReadable(int, const Pelion::Functor<void>&,
                      Ref<Pelion::System::ScheduledItem>& out) override {
      out = new NoWatch();
   }
};

// A slave that the master cannot ping (its only address is IPv6, the master has no IPv6 ICMP
// socket) and that stops answering heartbeats is still declared Dead, and the inventory told,
// within the heartbeat time-out (10 s) and the ping time-out (5 s) of the default settings.
TEST(ClusterManagerSlaves, ASlaveThatCannotBePingedIsDeclaredDead) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<Ipv4OnlyPingSockets> sockets = new Ipv4OnlyPingSockets();
      Csi::Cluster::ScopedClusterPingSockets useSockets(*sockets);
      Master master(world);
      master.manager->UpdateMembershipList(
          List("domain-a", 4,
               {Host("host-1", "AA:01", "127.0.0.1"), Host("host-2", "BB:02", "fd00::2")}));
      master.Pass();
      Ref<FakeConnection> connection = new FakeConnection("127.0.0.2");
      master.HelloFromHost2(*connection);
      ASSERT_TRUE(master.Record("host-2"));
      int deadAt = 0;
      for (int second = 1; second <= 30 && deadAt == 0; ++second) {
         world.clock.Advance(1000000);
         master.Pass();
         if (master.Record("host-2")->GetState() == Csi::SlaveInfo::SlaveState::Dead) {
            deadAt = second;
         }
      }
      EXPECT_GT(deadAt, 0) << log.Text();
      EXPECT_LE(deadAt, 10 + 5 + 2);
      EXPECT_GE(log.Count("[ClusterSlave::Tick] Error "), 1);
      master.Pass();
      EXPECT_EQ(world.inventory.hostStates.back(), "host-2=2");
   });
}

TEST(ClusterManagerSlaves, HelloAgainReplacesTheLiveRecordAndStaleDeathsAreIgnored) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Master master(world);
      Ref<FakeConnection> first = new FakeConnection("127.0.0.2");
      master.HelloFromHost2(*first);
      const Ref<ClusterSlave> old = master.Record("host-2");
      ASSERT_TRUE(old);

      Ref<FakeConnection> second = new FakeConnection("127.0.0.2");
      master.HelloFromHost2(*second);
      EXPECT_EQ(log.Count("Slave host-2 is already registered"), 1);
      SlaveMap slaves;
      master.manager->GetSlaveRecords(slaves);
      ASSERT_EQ(slaves.size(), 1u);
      EXPECT_EQ(slaves["host-2"]->GetConnection(), second.Get());
      EXPECT_NE(uint32_t(old->GetState()), 0u);
      EXPECT_GE(first->closes, 1);
      EXPECT_EQ(world.inventory.hostStates.back(), "host-2=0");
      auto confirms = second->SentTypes();
      EXPECT_EQ(std::count(confirms.begin(), confirms.end(), 1u), 1);

      // The old connection dies late: the new record stays alive.
      first->peerId = "host-2";
      master.manager->DeadSlaveCnx(first.Get());
      EXPECT_FALSE(slaves["host-2"]->IsDeadConnection());
      master.manager->DeadSlaveCnx(second.Get());
      EXPECT_TRUE(slaves["host-2"]->IsDeadConnection());
   });
}

// What arrives on a connection is a slave's only when that slave's hello came on it: from
// the hello on (before the main loop takes it in), until another hello replaces it; a
// connection that merely carries the id is not the slave's.
TEST(ClusterManagerSlaves, OnlyTheConnectionOfTheHelloIsTheSlaves) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Master master(world);
      Ref<FakeConnection> first = new FakeConnection("127.0.0.2");
      master.manager->ReadComplete(first.Get(), Hello("host-2", 4).Get());
      EXPECT_TRUE(master.manager->IsSlaveConnection(first.Get()));
      master.Pass();
      ASSERT_TRUE(master.Record("host-2"));
      EXPECT_TRUE(master.manager->IsSlaveConnection(first.Get()));

      Ref<FakeConnection> named = new FakeConnection("127.0.0.3");
      named->peerId = "host-2";
      EXPECT_FALSE(master.manager->IsSlaveConnection(named.Get()));

      Ref<FakeConnection> second = new FakeConnection("127.0.0.2");
      master.HelloFromHost2(*second);
      EXPECT_TRUE(master.manager->IsSlaveConnection(second.Get()));
      EXPECT_FALSE(master.manager->IsSlaveConnection(first.Get()));
   });
}

// A master's messages on a slave's connection are dropped and the slave named: the master has
// no master connection of its own.
TEST(ClusterManagerSlaves, MasterMessagesFromASlaveAreDroppedAndTheSlaveNamed) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Master master(world);
      Ref<FakeConnection> connection = new FakeConnection("127.0.0.2");
      master.HelloFromHost2(*connection);
      const size_t sentBefore = connection->SentTypes().size();
      master.manager->ReadComplete(connection.Get(), Message(3, 0).Get());
      EXPECT_EQ(connection->SentTypes().size(), sentBefore) << "no heartbeat reply";
      EXPECT_EQ(world.election.heartbeats.load(), 0);
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ReadComplete] Dropping message 3 from host-2 "
                          "(127.0.0.2:8182): not the master connection"),
                1)
          << log.Text();
   });
}

TEST(ClusterManagerSlaves, PowerOnListsOnlyOfTheCurrentRecordAndOnlyWhenPartitioned) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Master master(world);
      Ref<FakeConnection> first = new FakeConnection("127.0.0.2");
      master.HelloFromHost2(*first);
      const Ref<ClusterSlave> old = master.Record("host-2");
      master.manager->AddSlavePowerOnListChange(
          new ClusterManagerImpl::SlavePowerOnListChange(old));
      master.Pass();
      EXPECT_TRUE(world.inventory.powerOnLists.empty());
      EXPECT_EQ(log.Count("not found or doesn't match"), 0);

      Ref<FakeConnection> second = new FakeConnection("127.0.0.2");
      master.HelloFromHost2(*second);
      master.manager->AddSlavePowerOnListChange(
          new ClusterManagerImpl::SlavePowerOnListChange(old));
      master.Pass();
      EXPECT_EQ(log.Count("[ClusterManagerImpl::ProcessSlavePowerOnListChanges] Slave host-2 "
                          "not found or doesn't match"),
                1);
      EXPECT_TRUE(world.inventory.powerOnLists.empty());
   });
}

// A listed host that never said hello to this master (the one it took over from, whose agent
// went silent) is unreachable once the host time-out has passed: its power-on list, read off
// the datastore, goes to the inventory as an unreachable host's, not a partitioned one's.
TEST(ClusterManagerSlaves, AnUnreachableHostsPowerOnListGoesToTheInventory) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Master master(world);
      constexpr int64_t kHostTimeoutUs = 10000000;
      world.clock.Advance(kHostTimeoutUs);
      master.Pass();
      master.Pass();
      const Ref<ClusterSlave> silent = master.Record("host-2");
      ASSERT_TRUE(silent) << log.Text();
      ASSERT_EQ(silent->GetState(), ClusterSlave::SlaveState::KELUnreachable);
      Ref<ClusterManagerImpl::SlavePowerOnListChange> change(
          new ClusterManagerImpl::SlavePowerOnListChange(silent));
      change->poweredOnVms = {"/vol/a/vm1.tpx"};
      master.manager->AddSlavePowerOnListChange(change.Get());
      master.Pass();
      EXPECT_EQ(world.inventory.unreachablePowerOnLists, (std::vector<std::string>{"host-2"}));
      EXPECT_TRUE(world.inventory.powerOnLists.empty());
   });
}

// A ping reply this host did not ask for: no further ping, and the average of no pings is 0.
TEST(ClusterManagerSlaves, UnaskedPingReplyGetsNoPingAndAZeroAverage) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = world.Make();
      struct Case {
         uint32_t length;
         uint32_t number;
         int summaries;
      };
      for (const Case& c : {Case{3, 1, 0}, Case{0, 0, 1}}) {
         Ref<FakeConnection> connection = new FakeConnection();
         Ref<MsgLib::Msg> reply = Message(16, 16);
         auto* body = reinterpret_cast<uint8_t*>(reply->GetBody());
         Csi::Cluster::StoreLE32(body + 8, c.length);
         Csi::Cluster::StoreLE32(body + 12, c.number);
         log.Clear();
         manager->ReadComplete(connection.Get(), reply.Get());
         EXPECT_TRUE(connection->sent.empty());
         EXPECT_EQ(log.Count("0 0 byte pings took"), c.summaries);
         EXPECT_EQ(log.Count(" us avg 0 us"), c.summaries);
      }
   });
}

TEST(ClusterManagerFactory, RegistersTheManagerAndItsDumpSection) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      EXPECT_FALSE(Csi::Cluster::GetClusterManager());
      ASSERT_TRUE(Csi::Cluster::CreateClusterManager(LoopbackParts(world.election)));
      ASSERT_TRUE(Csi::Cluster::GetClusterManager());
      EXPECT_EQ(
          Csi::Cluster::GetClusterManager().Get(),
          static_cast<Csi::Cluster::ClusterManager*>(Csi::Cluster::GetClusterManagerImpl().Get()));
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      using Dump = Csi::Notifications::DumpStateChange;
      Csi::Notifications::Notification<Dump>::Notify(new Csi::Notifications::Notification<Dump>(
          Ref<Dump>(new Dump(writer.Get(), Dump::kReasonUser))));
      EXPECT_NE(writer->GetString().find("\nMODULE=ClusterManager\n   hostId=\n"),
                std::string::npos)
          << writer->GetString();
   });
}

// The event manager stamps events with this host's id and sends a slave's to its master.
TEST(ClusterManagerFactory, GivesTheEventManagerTheHostIdAndOnASlaveTheMaster) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      ASSERT_TRUE(Csi::Cluster::CreateClusterManager(LoopbackParts(world.election)));
      Csi::EventManagerOwner* owner = Csi::GetEventManagerOwner();
      ASSERT_NE(owner, nullptr);
      Ref<ClusterManagerImpl> manager = Csi::Cluster::GetClusterManagerImpl();
      manager->SetHostId("host-3");
      EXPECT_EQ(owner->GetHostId(), "host-3");

      Ref<MsgConnection> connection;
      EXPECT_FALSE(owner->GetMasterConnection(connection));
      Ref<FakeConnection> toMaster = new FakeConnection("127.0.0.2");
      ClusterManagerImpl::MainLoopState loop;
      manager->ElectionStateChanged(2, 4,
                                    new Csi::Cluster::ClusterMaster(toMaster.Get(), "host-2"));
      manager->MainLoopIteration(loop, false);
      ASSERT_TRUE(owner->GetMasterConnection(connection));
      EXPECT_EQ(connection.Get(), static_cast<MsgConnection*>(toMaster.Get()));

      manager->ElectionStateChanged(3, 6, nullptr);
      manager->MainLoopIteration(loop, false);
      EXPECT_FALSE(owner->GetMasterConnection(connection));
   });
}

// Start hands the inventory the VM metadata's compatibility with its dictionary, and posts the
// main loop (which the manual clock never runs here).
TEST(ClusterManagerStart, GivesTheInventoryTheCompatibilityOfTheVmMetadata) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      world.Make()->Start();
      EXPECT_EQ(world.inventory.compatibilityUpdates, (std::vector<size_t>{0}));
      EXPECT_EQ(world.clock.Pending(), 1);
   });
}

// Start brings up the listener and the main loop on the pool, which follows the election.
TEST(ClusterManagerStart, ListensAndRunsTheMainLoop) {
   const int32_t port = KelTest::FreeLoopbackPort();
   QorTest::RunInApp(
       [&] {
          KelTest::DefaultLogCapture log;
          KelTest::ScratchDirectory dir;
          Qord_SetConfigDirectory(dir.Path());
          Csi::Notifications::Init();
          FakeElection election;
          Ref<ClusterManagerImpl> manager = new ClusterManagerImpl(LoopbackParts(election));
          manager->Initialize();
          election.SetUninitializedReason(Csi::Cluster::kReasonTcpSocketsNotSetup);
          manager->Start();
          EXPECT_EQ(election.Reasons(), 0u);
          MsgTest::RawClient client;
          EXPECT_TRUE(client.Connect(uint32_t(port)));
          EXPECT_TRUE(log.WaitFor("[ClusterManagerImpl::MainLoop] curState 0 lastState <unset>"));
          manager->ElectionStateChanged(1, 6, nullptr);
          EXPECT_TRUE(log.WaitFor("[ClusterManagerImpl::MainLoop] curState 6 lastState 0"));
          EXPECT_TRUE(log.WaitFor("[ClusterManagerImpl::MainLoop] Am now master"));
          EXPECT_EQ(manager->GetElectionState(), 6u);
       },
       "<kel><useSSL>false</useSSL><tcpPort>" + std::to_string(port) + "</tcpPort></kel>");
}

} // namespace
} // namespace ClusterManagerTest
