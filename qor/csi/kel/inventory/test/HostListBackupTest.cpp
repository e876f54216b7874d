// A host list the cluster manager writes asks the inventory for its state backup: one write,
// one save of the host agent's configuration after the backup delay.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"
#include "qor/csi/kel/inventory/InventoryClusterView.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Csi::Cluster::ClusterManagerImpl;
using Pelion::Ref;

// The manual clock counts in microseconds.
constexpr int64_t kSecondUs = 1000000;

TEST(HostListBackup, OneHostListWriteLeadsToOneBackupAfterItsDelay) {
   QorTest::RunInApp(
       [] {
          // Declared first so that the directory outlives everything below that may write to it.
          KelTest::ScratchDirectory config;
          Qord_SetConfigDirectory(config.Path());
          // Time moves only through Advance, so the delay can be checked to the microsecond
          // without waiting.
          CsiTest::ManualWorkItems items(InventoryTest::ClockOldEnoughForABackupUs());
          KelTest::DefaultLogCapture log;
          // Atomic, as the save may be called from a thread other than the one that reads the
          // count.
          std::atomic<int> syncs{0};
          InventoryTest::FakeHostAgent agent;
          agent.syncConfiguration = [&syncs] { ++syncs; };
          Csi::Inventory::InventoryManagerImpl* inventory = InventoryTest::MakeManager(agent);
          // Gives the cluster manager its way to the inventory, so it has to happen before the
          // host list is written.
          Csi::Inventory::RegisterInventoryClusterView();
          ASSERT_TRUE(inventory->ConnectToHostAgent());

          ClusterManagerTest::FakeElection election;
          Ref<ClusterManagerImpl> cluster =
              new ClusterManagerImpl(ClusterManagerTest::LoopbackParts(election));
          cluster->Initialize();
          cluster->StartQueues();
          cluster->SetHostId("host-1");
          ASSERT_TRUE(cluster->UpdateMembershipList(ClusterManagerTest::List(
              "domain-a", 5, {ClusterManagerTest::Host("host-1", "", "127.0.0.1")})));
          // Runs the work already due without moving the clock, so the list is written at time
          // zero of the delay.
          items.Advance(0);
          ASSERT_TRUE(log.Contains("[ClusterManagerImpl::StoreDone] Wrote hostlist version 5"))
              << log.Text();

          // kel.backupStateDelay, 30 s by default.
          items.Advance(30 * kSecondUs - 1);
          // At 29,999,999 microseconds nothing is saved; the next single microsecond completes the
          // 30 seconds.
          EXPECT_EQ(syncs.load(), 0);
          items.Advance(1);
          EXPECT_EQ(syncs.load(), 1) << log.Text();
          // Another hour shows that the backup does not repeat itself.
          items.Advance(3600 * kSecondUs);
          EXPECT_EQ(syncs.load(), 1) << "one write, one backup";
       },
       ClusterManagerTest::AgentConfig());
}

} // namespace
