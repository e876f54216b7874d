// Disabling a datastore on a manual clock: the wait for this agent's release, the heartbeat
// window, the time-out's fault and the mark's end.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "gen/tovan/fault/QuiesceDatastoreIOForHAFailed.h"
#include "ostra/MoRef.h"
#include "ostra/Registration.h"
#include "qor/common/test/ManualWorkItems.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Pelion::Ref;
using Quiesce = Tovan::Fault::QuiesceDatastoreIOForHAFailed;

// Answers "heartbeat datastore" for the first `heartbeatAnswers` queries.
class HeartbeatCluster : public InventoryTest::RecordingClusterManager {
public:
   bool IsHeartbeatDatastore(const std::string&) override {
      return queries.fetch_add(1) < heartbeatAnswers;
   }
   int heartbeatAnswers = 0;
   std::atomic<int> queries{0};
};

class DatastoreDisablingTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ostra::InitTypes(); }
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      cluster = new HeartbeatCluster();
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      InventoryTest::Mount(*manager, Csi::Inventory::kLocalHostId,
                           {InventoryTest::Datastore(kPath, "ds-7")});
   }
   void TearDown() override {
      if (caller.joinable()) {
         caller.join();
      }
      Csi::Cluster::ClusterManagerHolder() = nullptr;
   }
   uint32_t Queued() { return manager->GetUpdateQueue().GetSize(); }

   // Starts the blocking call and waits until it waits for the release.
   void StartDisabling(const std::string& path = "/vol/ds7") {
      const uint32_t before = Queued();
      caller = std::thread([this, path] {
         try {
            manager->SetDatastoreDisabled(path);
         } catch (const Quiesce::Exception& e) {
            fault = static_cast<Quiesce*>(e.GetFault());
         }
         finished = true;
      });
      ASSERT_TRUE(KelTest::WaitUntil([&] { return Queued() == before + 1; }));
      // The call queues the record under the release lock and reads the clock for its window
      // after that: taking the lock waits until it waits, so the clock moves on from the start.
      Ref<Csi::Inventory::DatastoreRelease> release = manager->GetDatastoreReleaseForTests(path);
      ASSERT_TRUE(release);
      QorLocker hold(*release->mutex);
   }
   // Until the call sleeps on the clock, with its deadline read from the clock as it is now,
   // or has returned.
   bool WaitUntilAsleep() {
      const uint64_t waits = items.Waits();
      return KelTest::WaitUntil([&] { return finished || items.Waits() >= waits + 2; });
   }
   // Moves the clock in `stepUs` steps until the call returns; the manual time it took. Each
   // step waits until the call sleeps: one taken while it runs between two pauses would
   // lengthen the next pause by the steps it missed.
   int64_t AdvanceUntilFinished(int64_t stepUs, int64_t limitUs) {
      const uint64_t start = items.Now();
      while (!finished && int64_t(items.Now() - start) < limitUs) {
         EXPECT_TRUE(WaitUntilAsleep());
         if (!finished) {
            items.Advance(stepUs);
         }
      }
      for (int i = 0; i < 2000 && !finished; ++i) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      caller.join();
      return int64_t(items.Now() - start);
   }
   void ExpectFault(const std::string& path = "/vol/ds7", const std::string& dsId = "ds-7") {
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->GetTypeProperty(), Pelion::Optional<std::string>("tovan.Datastore"));
      EXPECT_EQ(fault->GetName(), Pelion::Optional<std::string>(path));
      EXPECT_EQ(fault->GetHost()->GetId(), "host-1");
      EXPECT_EQ(fault->GetHostName(), "host-1");
      EXPECT_EQ(fault->GetDs()->GetId(), dsId);
      EXPECT_EQ(fault->GetDsName(), path);
      EXPECT_FALSE(manager->IsDatastoreDisabled(path));
      EXPECT_TRUE(log.Contains(
          "[InventoryManagerImpl::UnsetDatastoreDisabled] Generate DsStateChange for datastore (" +
          path + ") as ENABLED."));
   }

   const std::string kPath = "/vol/ds7";
   CsiTest::ManualWorkItems items;
   KelTest::DefaultLogCapture log;
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   Ref<HeartbeatCluster> cluster;
   std::thread caller;
   std::atomic<bool> finished{false};
   Ref<Quiesce> fault;
};

TEST_F(DatastoreDisablingTest, AReleasedDatastoreReturnsASecondLaterAndStaysDisabledUntilTheTimer) {
   StartDisabling();
   EXPECT_TRUE(manager->IsDatastoreDisabled(kPath));
   manager->NotifyDatastoreUnlockedLocally(kPath);
   const int64_t took = AdvanceUntilFinished(50000, 5000000);
   EXPECT_FALSE(fault);
   EXPECT_GE(took, 1000000);
   EXPECT_LE(took, 1200000);
   EXPECT_EQ(cluster->queries.load(), 1);
   EXPECT_TRUE(manager->IsDatastoreDisabled(kPath));
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::NotifyDatastoreUnlockedLocally] Notify lock "
                            "on the disabled datastore (/vol/ds7)."));

   // A second call returns at once.
   manager->SetDatastoreDisabled(kPath);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::SetDatastoreDisabled] Datastore (/vol/ds7) is "
                            "already disabled. Do nothing"));

   const uint32_t before = Queued();
   items.Advance(900000000 - took - 1);
   EXPECT_TRUE(manager->IsDatastoreDisabled(kPath));
   items.Advance(1);
   EXPECT_FALSE(manager->IsDatastoreDisabled(kPath)) << "the mark ends 900 s after it was set";
   EXPECT_EQ(Queued(), before + 1) << "its Enabled record";
}

// Each manual step wakes the wait without a notice: none of them is a release.
TEST_F(DatastoreDisablingTest, WithoutANoticeTheWaitTimesOutIntoTheFault) {
   // A notice while nobody waits changes nothing.
   manager->SetDatastoreDisabled("/vol/elsewhere");
   EXPECT_TRUE(
       log.Contains("[InventoryManagerImpl::SetDatastoreDisabled] Datastore "
                    "(/vol/elsewhere) does not exist or is not mounted to the local host."));
   EXPECT_TRUE(manager->IsDatastoreDisabled("/vol/elsewhere"));
   manager->NotifyDatastoreUnlockedLocally("/vol/elsewhere");
   manager->NotifyDatastoreUnlockedLocally(kPath);
   EXPECT_EQ(Queued(), 0u);

   StartDisabling();
   Ref<Csi::Inventory::DatastoreRelease> release = manager->GetDatastoreReleaseForTests(kPath);
   ASSERT_TRUE(release);
   EXPECT_EQ(release->mutex->GetName(), "DisabledDsLock#-vol-ds7");
   for (int wake = 0; wake < 3; ++wake) {
      {
         QorLocker hold(*release->mutex);
         release->mutex->Broadcast();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_FALSE(finished) << "a wake without a notice is no release";
   }
   const int64_t took = AdvanceUntilFinished(10000000, 320000000);
   EXPECT_GE(took, 300000000);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::SetDatastoreDisabled] Timeout waiting for "
                            "datastore (/vol/ds7) to be released."));
   EXPECT_EQ(cluster->queries.load(), 0);
   ExpectFault();
   EXPECT_EQ(Queued(), 2u) << "Disabled, then Enabled";
}

TEST_F(DatastoreDisablingTest, AHeartbeatDatastoreIsWaitedForWithinTheRestOfTheWindow) {
   struct Case {
      int heartbeatAnswers;
      bool fails;
      int queries;
      int64_t minUs;
   };
   // The rest of the window is 300 s, so the first pause is 300 s / 31.
   const int64_t firstPause = 300000000 / 31;
   for (const Case& c :
        {Case{2, false, 3, firstPause + 1000000}, Case{1000, true, 6, firstPause * 31}}) {
      SCOPED_TRACE(c.heartbeatAnswers);
      cluster->heartbeatAnswers = c.heartbeatAnswers;
      cluster->queries = 0;
      finished = false;
      fault = nullptr;
      manager->UnsetDatastoreDisabled(kPath);
      log.Clear();
      StartDisabling();
      manager->NotifyDatastoreUnlockedLocally(kPath);
      const int64_t took = AdvanceUntilFinished(500000, 400000000);
      EXPECT_EQ(cluster->queries.load(), c.queries);
      EXPECT_GE(took, c.minUs);
      EXPECT_LE(took, c.minUs + 3000000) << "each pause may overrun by one clock step";
      EXPECT_TRUE(log.Contains("Need to wait for datastore (/vol/ds7) freed from heartbeating."));
      EXPECT_EQ(bool(fault), c.fails);
      if (c.fails) {
         EXPECT_TRUE(log.Contains("[InventoryManagerImpl::SetDatastoreDisabled] Datastore "
                                  "(/vol/ds7) still used for HB."));
         ExpectFault();
      }
   }
}

TEST_F(DatastoreDisablingTest, AReleaseAtTheEndOfTheWindowLeavesNoTimeForHeartbeating) {
   cluster->heartbeatAnswers = 1000;
   StartDisabling();
   items.Advance(300000000 - 30);
   manager->NotifyDatastoreUnlockedLocally(kPath);
   AdvanceUntilFinished(0, 0);
   EXPECT_EQ(cluster->queries.load(), 1) << "the pause step is 0: no second query";
   EXPECT_TRUE(log.Contains("still used for HB."));
   ExpectFault();
}

TEST_F(DatastoreDisablingTest, UnsettingAPathThatIsNotDisabledQueuesNothing) {
   manager->UnsetDatastoreDisabled(kPath);
   EXPECT_EQ(Queued(), 0u);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::UnsetDatastoreDisabled] Datastore (/vol/ds7) "
                            "not disabled. Do nothing"));
}

// The fault names the datastore the inventory knows, the fixed id only when it knows none.
TEST_F(DatastoreDisablingTest, ADatastoreWithoutAnIdIsNamedByTheFixedOne) {
   InventoryTest::Mount(*manager, Csi::Inventory::kLocalHostId,
                        {InventoryTest::Datastore("/vol/ds8", "ds-8")});
   {
      QorLocker hold(manager->GetLock());
      manager->FindDatastoreLocked("/vol/ds8")->kovdMoId.clear();
   }
   StartDisabling("/vol/ds8");
   AdvanceUntilFinished(50000000, 320000000);
   ExpectFault("/vol/ds8", "datastore-1");
}

} // namespace
