// Disabling a datastore with the cluster manager the start makes: the inventory's Disabled
// change reaches the cluster manager as a removal, and the cluster manager's notice that this
// host let the datastore go wakes the waiting call long before its 300 s window.
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"
#include "qor/csi/kel/inventory/InventoryClusterView.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "gen/tovan/fault/QuiesceDatastoreIOForHAFailed.h"
#include "ostra/Registration.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Csi::Cluster::ClusterManagerImpl;
using Pelion::Ref;
using Quiesce = Tovan::Fault::QuiesceDatastoreIOForHAFailed;

constexpr int64_t kSecondUs = 1000000;

TEST(DisablingThroughCluster, TheClusterManagersReleaseAnswersTheDisableWithinASecond) {
   QorTest::RunInApp(
       [] {
          Ostra::InitTypes();
          KelTest::ScratchDirectory config;
          Qord_SetConfigDirectory(config.Path());
          CsiTest::ManualWorkItems items;
          KelTest::DefaultLogCapture log;
          InventoryTest::FakeHostAgent agent;
          Csi::Inventory::InventoryManagerImpl* inventory = InventoryTest::MakeManager(agent);
          Csi::Inventory::RegisterInventoryClusterView();
          ASSERT_TRUE(inventory->ConnectToHostAgent());
          KelTest::ScratchDirectory store;
          const std::string path = store.Path();
          InventoryTest::Mount(*inventory, Csi::Inventory::kLocalHostId,
                               {InventoryTest::Datastore(path, "ds-7")});

          ClusterManagerTest::FakeElection election;
          ASSERT_TRUE(
              Csi::Cluster::CreateClusterManager(ClusterManagerTest::LoopbackParts(election)));
          Ref<ClusterManagerImpl> cluster = Csi::Cluster::GetClusterManagerImpl();
          cluster->SetHostId("host-1");
          ClusterManagerImpl::MainLoopState loop;
          // The datastore as the inventory announces a local mount.
          Ref<Csi::Notifications::DsStateChange> added = new Csi::Notifications::DsStateChange();
          added->path = path;
          added->changeType = Csi::Notifications::Added;
          added->accessible = 1;
          Ref<ClusterManagerImpl::DsNotification> mounted =
              new ClusterManagerImpl::DsNotification();
          mounted->AddChange(added);
          ClusterManagerImpl::DsNotification::Notify(mounted);
          cluster->MainLoopIteration(loop, false);
          Ref<Csi::Cluster::ClusterDatastore> record;
          ASSERT_TRUE(cluster->FindDatastore(path, record)) << log.Text();

          std::atomic<bool> finished{false};
          Ref<Quiesce> fault;
          std::thread caller([&] {
             try {
                inventory->SetDatastoreDisabled(path);
             } catch (const Quiesce::Exception& e) {
                fault = static_cast<Quiesce*>(e.GetFault());
             }
             finished = true;
          });
          // Without moving the clock (the queued work runs at the time it is): only the
          // cluster manager's notice can end the wait.
          const uint64_t start = items.Now();
          const bool released = KelTest::WaitUntil([&] {
             items.Advance(0);
             cluster->MainLoopIteration(loop, false);
             return log.Contains("Notify lock on the disabled datastore (" + path + ").");
          });
          EXPECT_TRUE(released) << log.Text();
          EXPECT_TRUE(log.Contains("Invoke DatastoreUnlockedLocally for unmounted local "
                                   "datastore path=" +
                                   path))
              << log.Text();
          // The one second's pause that follows the release.
          for (int step = 0; step < 40 && !finished; ++step) {
             const uint64_t waits = items.Waits();
             KelTest::WaitUntil([&] { return finished || items.Waits() > waits; });
             items.Advance(kSecondUs / 20);
          }
          caller.join();
          EXPECT_FALSE(fault) << log.Text();
          EXPECT_LE(items.Now() - start, uint64_t(2 * kSecondUs));
          EXPECT_TRUE(inventory->IsDatastoreDisabled(path));
          EXPECT_FALSE(cluster->FindDatastore(path, record)) << "no longer used here";
       },
       ClusterManagerTest::AgentConfig());
}

} // namespace
