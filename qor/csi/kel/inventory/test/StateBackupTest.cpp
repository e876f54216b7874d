// The state backup's spacing on a manual clock: requests absorbed, early runs delayed to the
// ten-minute mark, quota refusals re-armed and other failures left to the next connection.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "gen/tovan/fault/TooManyWrites.h"
#include "ostra/Registration.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Pelion::Ref;

// The manual clock counts microseconds, which is also the unit of the delays in the log: 450 *
// kSecond appears there as 450000000 Usec.
constexpr int64_t kSecond = 1000000;

// What one call to the host agent does: return normally, throw the TooManyWrites fault, or throw
// an IOException. The backup code treats the two throws differently.
enum class SyncOutcome { kSaved, kOverQuota, kFails };

// Replaces the host agent's sync call with a counter that plays back outcomes, and drives the
// delayed work by hand. Nothing here waits for real time: a backup runs inside the Advance that
// reaches its due time.
class StateBackupTest : public ::testing::Test {
protected:
   // The default start is late enough that the first backup is not held back by the spacing. A
   // subclass passes an early start to see that happen.
   explicit StateBackupTest(uint64_t clockStartUs = InventoryTest::ClockOldEnoughForABackupUs())
       : items(clockStartUs) {}
   static void SetUpTestSuite() { Ostra::InitTypes(); }
   void SetUp() override {
      agent.syncConfiguration = [this] {
         // Every attempt counts, failed ones included. The outcome is taken off the queue before
         // anything is thrown, so the next attempt meets the next outcome, and an empty queue
         // means success.
         ++syncs;
         const SyncOutcome outcome = outcomes.empty() ? SyncOutcome::kSaved : outcomes.front();
         if (!outcomes.empty()) {
            outcomes.pop_front();
         }
         if (outcome == SyncOutcome::kOverQuota) {
            Ref<Tovan::Fault::TooManyWrites> fault(new Tovan::Fault::TooManyWrites());
            throw Tovan::Fault::TooManyWrites::Exception(fault.Get());
         }
         if (outcome == SyncOutcome::kFails) {
            throw Pelion::IOException("host agent gone");
         }
      };
      manager = InventoryTest::MakeManager(agent);
      ASSERT_TRUE(manager->ConnectToHostAgent());
   }

   CsiTest::ManualWorkItems items;
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   KelTest::DefaultLogCapture log;
   int syncs = 0;
   std::deque<SyncOutcome> outcomes;
   // Last, so that the configuration before is back before the others go.
   QorTest::StringConfig config{"<kel/>"};
};

// Take the first request as 0 s. The backup runs at 30 s and covers the request made at 10 s. The
// request at 150 s fires at 180 s, only 150 s after that backup, so it is put off by 600 - 150 =
// 450 s and runs at 630 s. The step of one microsecond shows that the mark is exact.
TEST_F(StateBackupTest, BackupsKeepTenMinutesApartAndARequestWhilePendingIsAbsorbed) {
   manager->ScheduleStateBackup();
   items.Advance(10 * kSecond);
   manager->ScheduleStateBackup();
   items.Advance(20 * kSecond);
   EXPECT_EQ(syncs, 1) << "two requests, one backup";
   items.Advance(60 * kSecond);
   EXPECT_EQ(syncs, 1);

   // Two minutes after it: delayed once, to the ten-minute mark.
   items.Advance(60 * kSecond);
   manager->ScheduleStateBackup();
   items.Advance(30 * kSecond);
   EXPECT_EQ(syncs, 1);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::BackupStateCB] Delaying state backup for "
                            "450000000 Usec"));
   items.Advance(450 * kSecond - 1);
   EXPECT_EQ(syncs, 1);
   items.Advance(1);
   EXPECT_EQ(syncs, 2);
   EXPECT_EQ(items.Pending(), 0);
}

// The refused attempt at 30 s arms its own retry for 600 s later, without a new request. Once that
// retry succeeds nothing is left pending.
TEST_F(StateBackupTest, AQuotaRefusalCountsAndIsTriedAgainTenMinutesLater) {
   outcomes = {SyncOutcome::kOverQuota};
   manager->ScheduleStateBackup();
   items.Advance(30 * kSecond);
   EXPECT_EQ(syncs, 1);
   items.Advance(600 * kSecond - 1);
   EXPECT_EQ(syncs, 1);
   items.Advance(1);
   EXPECT_EQ(syncs, 2);
   EXPECT_FALSE(log.Contains("Delaying state backup")) << "the refusal counted as the backup";
   EXPECT_EQ(items.Pending(), 0);
}

// A failure that is not a quota refusal arms no timer. It leaves a flag, and only a host agent
// connection turns that flag into a new request.
TEST_F(StateBackupTest, AnotherFailureWaitsForTheNextHostAgentConnection) {
   outcomes = {SyncOutcome::kFails};
   manager->ScheduleStateBackup();
   items.Advance(30 * kSecond);
   EXPECT_EQ(syncs, 1);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::BackupStateCB] State backup request failed "
                            "IO error: host agent gone, request will be re-attempted when kovd "
                            "connectivity is restored"))
       << log.Text();
   // One hour is well past the ten-minute spacing, so the backup after the reconnection comes at
   // the usual 30 s.
   items.Advance(3600 * kSecond);
   EXPECT_EQ(syncs, 1) << "not retried by time";

   // The change to 1 is the connection coming up. Its backup succeeds, as the outcomes are used
   // up, so the later drop and reconnection find no flag and request nothing.
   manager->ProcessHostAgentCnxChange(1);
   items.Advance(30 * kSecond);
   EXPECT_EQ(syncs, 2);
   manager->ProcessHostAgentCnxChange(0);
   manager->ProcessHostAgentCnxChange(1);
   items.Advance(30 * kSecond);
   EXPECT_EQ(syncs, 2) << "the flag went with the attempt";
}

// An agent started minutes after boot: its first backup waits until the clock reads ten
// minutes, since no backup has counted yet.
class YoungClockStateBackupTest : public StateBackupTest {
protected:
   YoungClockStateBackupTest() : StateBackupTest(100 * kSecond) {}
};

// The request made at 100 s fires when the clock reads 130 s. With no backup on record the spacing
// is measured from zero, so the delay is 600 - 130 = 470 s.
TEST_F(YoungClockStateBackupTest, TheFirstBackupWaitsForTheTenMinuteMark) {
   manager->ScheduleStateBackup();
   items.Advance(30 * kSecond);
   EXPECT_EQ(syncs, 0);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::BackupStateCB] Delaying state backup for "
                            "470000000 Usec"))
       << log.Text();
   items.Advance(470 * kSecond - 1);
   EXPECT_EQ(syncs, 0);
   items.Advance(1);
   EXPECT_EQ(syncs, 1);
}

} // namespace
