// The master's operation table: requests merged into one state per VM, power watches on the
// manual clock, and the pending-work walk.
#include "qor/csi/kel/policies/vmOperations/VmOpTable.h"

#include "pelion/core/Clock.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/policies/vmOperations/VmOpStates.h"
#include "qor/csi/kel/policies/vmOperations/VmPendingWorkVisitor.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Csi::Policies::VmOperations;
using Csi::PlacementType;
using Pelion::Ref;

constexpr char kVm[] = "/orfs/volumes/ds1/vm1/vm1.tpx";
constexpr int64_t kSecond = 1000000;

class ClusterAnswers : public CsiTest::NullClusterManager {
public:
   bool AllSlavesLive() override { return allSlavesLive; }
   bool HasPartitionedOrIsolatedSlave() override { return partitioned; }
   bool IsDatastoreRecentlyAcquired(const std::string& root) override {
      asked = root;
      return recentlyAcquired;
   }
   bool allSlavesLive = true;
   bool partitioned = false;
   bool recentlyAcquired = false;
   std::string asked;
};

class VmOpTableTest : public ::testing::Test {
protected:
   void SetUp() override { Csi::Cluster::ClusterManagerHolder() = cluster.Get(); }
   void TearDown() override { Csi::Cluster::ClusterManagerHolder() = nullptr; }

   std::string Describe() {
      State* state = table->Find(kVm);
      return state == nullptr ? "(none)" : state->Describe();
   }
   MonitorState& Monitored() {
      auto* state = dynamic_cast<MonitorState*>(table->Find(kVm));
      EXPECT_NE(state, nullptr) << Describe();
      return *state;
   }
   std::string Dump() {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      table->Dump(*writer, 2);
      return writer->GetString();
   }

   // Read once per process: every test sees these.
   QorTest::StringConfig settings{
       "<kel><policy><maxMonitorPeriod>60</maxMonitorPeriod>"
       "<datastoreAcquiredMonitorPeriod>25</datastoreAcquiredMonitorPeriod>"
       "</policy></kel>"};
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   Ref<ClusterAnswers> cluster{new ClusterAnswers()};
   Ref<VmOpTable> table{new VmOpTable()};
};

TEST_F(VmOpTableTest, PlacementRequestsMergeIntoOnePlaceState) {
   EXPECT_EQ(table->Place(kVm, PlacementType::VmFailover), VmOpTable::kEntered);
   EXPECT_EQ(Describe(), std::string("VmOperationState(Placement, [ (VmFailover,PLACE) ] ") + kVm +
                             ", reap=false)");
   EXPECT_EQ(table->Place(kVm, PlacementType::VmFailover), VmOpTable::kUnchanged);
   EXPECT_EQ(table->Place(kVm, PlacementType::FtRestartSecondary), VmOpTable::kUnchanged);
   EXPECT_EQ(Describe(), std::string("VmOperationState(Placement, [ (VmFailover,CANCEL) "
                                     "(FtRestartSecondary,PLACE) ] ") +
                             kVm + ", reap=false)");

   VmPendingWorkVisitor work;
   table->EvaluateAll();
   table->AcceptAll(work);
   table->Reap();
   ASSERT_EQ(work.GetPlacements().size(), 1u);
   EXPECT_EQ(work.GetPlacements().at(kVm), PlacementType::FtRestartSecondary);
   ASSERT_EQ(work.GetCancellations().size(), 1u);
   EXPECT_EQ(work.GetCancellations().begin()->second, PlacementType::VmFailover);
   EXPECT_FALSE(work.NeedsRecheck());
   EXPECT_EQ(table->Size(), 0u);
}

TEST_F(VmOpTableTest, AWatchLengthensWithinItsCapAndThenPlacesTheVm) {
   const int64_t start = int64_t(clock.Now());
   EXPECT_EQ(table->Monitor(kVm, 30), VmOpTable::kEntered);
   clock.Advance(kSecond);
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(table->Monitor(kVm, 50), VmOpTable::kUnchanged);
   EXPECT_EQ(Monitored().GetExpirationTime(), start + 51 * kSecond);
   EXPECT_TRUE(log.Contains(std::string("[MonitorState::OnMonitor] Lengthening the request to "
                                        "monitor vm ") +
                            kVm + " by 21 seconds"));
   table->Monitor(kVm, 120);
   EXPECT_EQ(Monitored().GetExpirationTime(), start + 60 * kSecond);
   // A shorter request never shortens the watch.
   table->Monitor(kVm, 1);
   EXPECT_EQ(Monitored().GetExpirationTime(), start + 60 * kSecond);

   clock.Advance(58 * kSecond);
   VmPendingWorkVisitor running;
   table->EvaluateAll();
   table->AcceptAll(running);
   EXPECT_TRUE(running.NeedsRecheck());
   EXPECT_TRUE(running.GetPlacements().empty());

   clock.Advance(kSecond);
   table->EvaluateAll();
   EXPECT_EQ(Describe(), std::string("VmOperationState(Placement, [ (VmFailover,PLACE) ] ") + kVm +
                             ", reap=false)");
}

TEST_F(VmOpTableTest, ARequestLongerThanTheCapKeepsItsOwnPeriod) {
   const int64_t start = int64_t(clock.Now());
   table->Monitor(kVm, 90);
   EXPECT_EQ(Monitored().GetExpirationCap(), start + 90 * kSecond);
}

TEST_F(VmOpTableTest, CancellingTheFailoverEndsTheWatchOtherCancelsKeepIt) {
   table->Monitor(kVm, 30);
   EXPECT_EQ(table->CancelPlacement(kVm, PlacementType::FtRestartSecondary), VmOpTable::kUnchanged);
   EXPECT_EQ(Monitored().GetInnerState().Describe(),
             std::string("VmOperationState(Placement, [ (VmFailover,PLACE) "
                         "(FtRestartSecondary,CANCEL) ] ") +
                 kVm + ", reap=false)");
   EXPECT_EQ(table->CancelPlacement(kVm, PlacementType::VmFailover), VmOpTable::kTransitioned);
   EXPECT_EQ(Describe(), std::string("VmOperationState(Placement, [ (VmFailover,CANCEL) "
                                     "(FtRestartSecondary,CANCEL) ] ") +
                             kVm + ", reap=false)");
}

TEST_F(VmOpTableTest, ARecentlyAcquiredDatastoreExtendsAShortWatchOnce) {
   cluster->allSlavesLive = false;
   cluster->recentlyAcquired = true;
   table->Monitor(kVm, 10);
   clock.Advance(10 * kSecond);
   table->EvaluateAll();
   EXPECT_EQ(cluster->asked, "/orfs/volumes/ds1");
   auto* extended = dynamic_cast<ExtendedMonitorState*>(table->Find(kVm));
   ASSERT_NE(extended, nullptr) << Describe();
   EXPECT_EQ(extended->GetExpirationTime(), int64_t(clock.Now()) + 15 * kSecond);

   // Expired while a slave is partitioned: one heartbeat-check interval more, then the cap.
   cluster->partitioned = true;
   clock.Advance(15 * kSecond);
   table->EvaluateAll();
   EXPECT_EQ(table->Find(kVm), extended);
   EXPECT_EQ(extended->GetExpirationTime(), int64_t(clock.Now()) + 10 * kSecond);
   cluster->partitioned = false;
   clock.Advance(10 * kSecond);
   table->EvaluateAll();
   EXPECT_NE(dynamic_cast<PlaceState*>(table->Find(kVm)), nullptr) << Describe();

   // A watch of the whole period goes straight to its placement.
   table->Reap();
   const std::string other = "/orfs/volumes/ds1/vm2/vm2.tpx";
   table->Monitor(other, 25);
   clock.Advance(25 * kSecond);
   table->EvaluateAll();
   EXPECT_NE(dynamic_cast<PlaceState*>(table->Find(other)), nullptr);
}

// Each extension takes the heartbeat check interval the configuration holds now, so that a
// cluster configuration that retunes it reaches the watch.
TEST_F(VmOpTableTest, AnExtendedWatchFollowsTheRetunedHeartbeatCheckInterval) {
   cluster->allSlavesLive = false;
   cluster->recentlyAcquired = true;
   cluster->partitioned = true;
   table->Monitor(kVm, 10);
   clock.Advance(10 * kSecond);
   table->EvaluateAll();
   auto* extended = dynamic_cast<ExtendedMonitorState*>(table->Find(kVm));
   ASSERT_NE(extended, nullptr) << Describe();
   for (int64_t interval : {4, 7}) {
      SCOPED_TRACE(interval);
      QorTest::StringConfig config("<kel><datastoreHeartbeatCheckInterval>" +
                                   std::to_string(interval) +
                                   "</datastoreHeartbeatCheckInterval></kel>");
      clock.Advance(extended->GetExpirationTime() - int64_t(clock.Now()));
      table->EvaluateAll();
      ASSERT_EQ(table->Find(kVm), extended);
      EXPECT_EQ(extended->GetExpirationTime(), int64_t(clock.Now()) + interval * kSecond);
   }
}

TEST_F(VmOpTableTest, IdleStatesAreReapedAndAReapedStateStartsAfresh) {
   std::vector<int32_t> counts{7};
   table->MonitorHeartbeatForAll(kGuestHeartbeat, kHealthy, false, counts);
   EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 0, 0}));

   EXPECT_EQ(table->MonitorHeartbeat(kVm, kGuestHeartbeat, kHealthy, false), VmOpTable::kEntered);
   EXPECT_TRUE(table->Find(kVm)->IsReap());
   // Marked but not yet reaped: the next request starts from a new state.
   EXPECT_EQ(table->Place(kVm, PlacementType::VmFailover), VmOpTable::kEntered);
   table->EvaluateAll();
   table->Reap();
   EXPECT_EQ(table->Size(), 1u);

   table->MonitorComponent("/orfs/volumes/ds1/vm3/vm3.tpx", kStorage, kStorageAccessible);
   table->EvaluateAll();
   table->Reap();
   EXPECT_EQ(table->Size(), 1u);
}

TEST_F(VmOpTableTest, TheDumpListsTheProvidersAndEveryState) {
   EXPECT_EQ(Dump(), "  VmOpTable = (object)\n"
                     "      _vmMonitoringConfigProvider = NULL\n"
                     "      _vmcpConfigProvider = NULL\n"
                     "      _table = (hash table)\n");
   table->Place(kVm, PlacementType::VmFailover);
   EXPECT_NE(Dump().find(std::string("          State = VmOperationState(Placement, [ "
                                     "(VmFailover,PLACE) ] ") +
                         kVm + ", reap=false)\n"),
             std::string::npos);
}

} // namespace
