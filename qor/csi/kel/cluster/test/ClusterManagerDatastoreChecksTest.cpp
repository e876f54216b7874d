// The main loop's datastore steps on a master: the periodic check every
// kel.datastoreCheckTime, the lock changes and protection outcomes it hands to the inventory,
// and the heartbeat-datastore clean-up once per kel.hbDatastoreCleanupInterval.
#include "qor/csi/kel/cluster/test/ClusterManagerDatastoreTestSupport.h"

#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"
#include "qor/csi/kel/cluster/ProtectedListFormat.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "testsupport/Waits.h"

#include <poll.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterManagerImpl;

constexpr int64_t kSecondUs = 1000000;

bool FileExists(const std::string& path) {
   struct stat status;
   return stat(path.c_str(), &status) == 0;
}

// The agent directory of "domain-a" on `datastore`, made.
std::string MakeAgentDirectory(const std::string& datastore) {
   const std::string directory = Csi::Cluster::GetClusterDirPath(datastore, "domain-a");
   EXPECT_EQ(mkdir((datastore + "/.Ambrine-HA").c_str(), 0700), 0);
   EXPECT_EQ(mkdir(directory.c_str(), 0700), 0);
   return directory;
}

// A protected list of version 1 naming `cfgPath` with a memory reservation of 2048.
void WriteProtectedList(const std::string& directory, const std::string& cfgPath) {
   Csi::Cluster::ProtectedListEntry entry;
   entry.cfgPath = cfgPath;
   entry.memReservation = 2048;
   const auto header = Csi::Cluster::EncodeProtectedListHeader(1, 1);
   const auto slot = Csi::Cluster::EncodeProtectedListSlot(entry);
   std::ofstream out(directory + "/protectedlist", std::ios::binary);
   out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
   out.write(reinterpret_cast<const char*>(slot.data()), std::streamsize(slot.size()));
}

struct MasterWithDatastore {
   explicit MasterWithDatastore(World& world) : world(world) {
      manager = MakeHost1(world);
      manager->StartQueues();
      Deliver(*manager, loop, DsList({DsChange(ds.Path(), 2, 1)}));
      manager->ElectionStateChanged(7, Csi::Cluster::kMaster, nullptr);
   }
   void Pass() {
      manager->MainLoopIteration(loop, false);
      world.clock.Advance(0);
   }
   // Passes until the inventory has seen `count` datastore calls.
   bool PassUntilCalls(size_t count) {
      return KelTest::WaitUntil([&] {
         Pass();
         return world.inventory.datastoreCalls.size() >= count;
      });
   }

   World& world;
   KelTest::ScratchDirectory ds;
   Ref<ClusterManagerImpl> manager;
   ClusterManagerImpl::MainLoopState loop;
};

TEST(ClusterManagerDatastoreChecks, MasterReportsLocksAndProtectionOutcomes) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      MasterWithDatastore master(world);
      const std::string path = master.ds.Path();
      const std::string vm1 = path + "/vm one/vm one.cfg";
      const std::string vm2 = path + "/vm2/vm2.cfg";
      WriteProtectedList(MakeAgentDirectory(path), vm1);
      auto& calls = world.inventory.datastoreCalls;

      // The first check comes kel.datastoreCheckTime after the clock's start; its lock
      // reaches the inventory with the list read.
      master.Pass();
      EXPECT_TRUE(calls.empty());
      world.clock.Advance(5 * kSecondUs);
      ASSERT_TRUE(master.PassUntilCalls(4)) << log.Text();
      EXPECT_EQ(calls, (std::vector<std::string>{"locks " + path + "=1",
                                                 "init " + path + " " + vm1 + ":2048", "desired+",
                                                 "desired-"}));
      EXPECT_EQ(log.Count("Updating inventory manager with 1 datastores"), 1);

      // A protect request is reported as asked for at the next check, as done at the one after.
      Ref<ClusterDatastore> record;
      ASSERT_TRUE(master.manager->FindDatastore(path, record));
      Ref<ClusterDatastore::BRLProtectList> list(new ClusterDatastore::BRLProtectList(2, false));
      list->vms[vm2] = true;
      record->SetBRLProtectList(list.Get());
      calls.clear();
      master.Pass();
      EXPECT_TRUE(calls.empty()) << "no check before kel.datastoreCheckTime";
      world.clock.Advance(5 * kSecondUs);
      ASSERT_TRUE(master.PassUntilCalls(1)) << log.Text();
      EXPECT_EQ(calls, std::vector<std::string>{"desired+ " + vm2});
      calls.clear();
      world.clock.Advance(5 * kSecondUs);
      ASSERT_TRUE(master.PassUntilCalls(1)) << log.Text();
      EXPECT_EQ(calls, std::vector<std::string>{"protected " + vm2});

      // Removing the datastore releases it: its VMs are reported unprotected.
      calls.clear();
      Deliver(*master.manager, master.loop, DsList({DsChange(path, 0, 0)}));
      ASSERT_TRUE(master.PassUntilCalls(3)) << log.Text();
      EXPECT_EQ(calls, (std::vector<std::string>{"locks " + path + "=3",
                                                 "unprotected " + vm1 + " " + vm2, "desired-"}));
   });
}

// The periodic verification of a held lock needs the ORFS utilities; a process without them
// cannot verify and gives the datastore up rather than failing.
TEST(ClusterManagerDatastoreChecks, UnverifiableLockIsReleased) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      MasterWithDatastore master(world);
      const std::string path = master.ds.Path();
      WriteProtectedList(MakeAgentDirectory(path), path + "/vm1/vm1.cfg");
      world.clock.Advance(5 * kSecondUs);
      ASSERT_TRUE(master.PassUntilCalls(1)) << log.Text();
      world.inventory.datastoreCalls.clear();
      world.clock.Advance(30 * kSecondUs);
      ASSERT_TRUE(KelTest::WaitUntil([&] {
         master.Pass();
         return log.Count("Couldn't verify lock for " + path) == 1 &&
                !world.inventory.datastoreCalls.empty();
      })) << log.Text();
      EXPECT_EQ(world.inventory.datastoreCalls.front(), "locks " + path + "=3");
   });
}

// A slave verifies the locks it holds for its master at its own periodic check; one it cannot
// verify is reported to the master as lost.
TEST(ClusterManagerDatastoreChecks, SlaveVerifiesTheLocksItHoldsForItsMaster) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      KelTest::ScratchDirectory datastore;
      SlaveOfRawMaster slave(world);
      ASSERT_TRUE(slave.ok);
      slave.manager->StartQueues();
      Deliver(*slave.manager, slave.loop, DsList({DsChange(datastore.Path(), 2, 1)}));
      slave.Send(19, AcquireBody(datastore.Path()));
      ASSERT_TRUE(KelTest::WaitUntil([&] {
         world.clock.Advance(0);
         pollfd entry{slave.peer, POLLIN, 0};
         return poll(&entry, 1, 10) == 1;
      }));
      ASSERT_EQ(MsgTest::RawServer::Receive(slave.peer, 544).size(), 544u);

      world.clock.Advance(31 * kSecondUs);
      ASSERT_TRUE(KelTest::WaitUntil([&] {
         slave.manager->MainLoopIteration(slave.loop, false);
         world.clock.Advance(0);
         pollfd entry{slave.peer, POLLIN, 0};
         return poll(&entry, 1, 10) == 1;
      })) << log.Text();
      const std::string header = MsgTest::RawServer::Receive(slave.peer, 8);
      ASSERT_EQ(header.size(), 8u);
      EXPECT_EQ(Csi::Cluster::LoadLE32(reinterpret_cast<const uint8_t*>(header.data()) + 4),
                Csi::Cluster::kLostLockMsgType);
      EXPECT_EQ(log.Count("Couldn't verify lock for " + datastore.Path()), 1);
   });
}

TEST(ClusterManagerDatastoreChecks, HeartbeatDatastoreCleanupOncePerInterval) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          KelTest::ScratchDirectory ds;
          const std::string stale = MakeAgentDirectory(ds.Path()) + "/host-gone-hb";
          KelTest::WriteFile(stale, "");
          Ref<ClusterManagerImpl> manager = MakeHost1(world, {ds.Path()});
          ClusterManagerImpl::MainLoopState loop;
          manager->MainLoopIteration(loop, false);
          world.clock.Advance(0);
          EXPECT_TRUE(FileExists(stale)) << "only a master cleans up";

          manager->ElectionStateChanged(7, Csi::Cluster::kMaster, nullptr);
          manager->MainLoopIteration(loop, false);
          world.clock.Advance(0);
          EXPECT_FALSE(FileExists(stale)) << log.Text();

          KelTest::WriteFile(stale, "");
          world.clock.Advance(60 * kSecondUs);
          manager->MainLoopIteration(loop, false);
          world.clock.Advance(0);
          EXPECT_TRUE(FileExists(stale)) << "not before the interval has passed";
          world.clock.Advance(1 * kSecondUs);
          manager->MainLoopIteration(loop, false);
          world.clock.Advance(0);
          EXPECT_FALSE(FileExists(stale));
       },
       AgentConfig("<hbDatastoreCleanupInterval>60</hbDatastoreCleanupInterval>"));
}

// A clean-up that throws (its listing failing outside the error codes) leaves the next one to
// run at its interval.
TEST(ClusterManagerDatastoreChecks, ACleanupThatThrowsLeavesTheNextOneToItsInterval) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          // Never destroyed, as the manager that uses them.
          auto& platform = *new KelClusterTest::FaultyFilePlatform;
          Csi::Cluster::SetClusterFileIO(new Csi::Cluster::ClusterFileIO(platform));
          KelTest::ScratchDirectory ds;
          const std::string stale = MakeAgentDirectory(ds.Path()) + "/host-gone-hb";
          KelTest::WriteFile(stale, "");
          Ref<ClusterManagerImpl> manager = MakeHost1(world, {ds.Path()});
          ClusterManagerImpl::MainLoopState loop;
          manager->ElectionStateChanged(7, Csi::Cluster::kMaster, nullptr);
          platform.During(KelClusterTest::FaultyFilePlatform::kListDirectory,
                          [] { throw std::runtime_error("listing crashed"); });
          manager->MainLoopIteration(loop, false);
          EXPECT_THROW(world.clock.Advance(0), std::runtime_error);
          EXPECT_EQ(platform.Count(KelClusterTest::FaultyFilePlatform::kListDirectory), 0);
          EXPECT_TRUE(FileExists(stale));

          world.clock.Advance(61 * kSecondUs);
          manager->MainLoopIteration(loop, false);
          world.clock.Advance(0);
          EXPECT_FALSE(FileExists(stale)) << log.Text();
       },
       AgentConfig("<hbDatastoreCleanupInterval>60</hbDatastoreCleanupInterval>"));
}

} // namespace
} // namespace ClusterManagerTest
