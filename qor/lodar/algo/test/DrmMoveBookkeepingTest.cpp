// Tests of the algorithm's set-up steps and the shared recommendation bookkeeping.
#include "qor/lodar/algo/drmMoveBookkeeping.h"
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Wraps a single migration in a recommendation. Only ids are stored, so the VMs need not exist in
// the cluster.
Ref<DrmRecommendation> MoveRecommendation(uint64_t vm, uint64_t from, uint64_t to) {
   Ref<DrmRecommendation> rec(new DrmRecommendation(2, 10));
   Ref<DrmActionLumo> move(new DrmActionLumo(true));
   move->SetVmId(vm);
   move->SetSourceHostId(from);
   move->SetDestinationHostId(to);
   rec->InsertAction(rec->_actions.end(), move);
   return rec;
}

// The option is given in thousandths, so "500" means 0.5. The adjusted figure replaces it only
// when smaller: 8 hosts and 4 VMs give sqrt(4) / 16 = 0.125, below 0.5, while "5" stays at 0.005.
TEST(DrmMoveBookkeeping, MinimumGoodness) {
   const struct {
      const char* option;
      int hosts;
      int vms;
      float want;
   } cases[] = {
       {"-300", 8, 4, 0.3f},  // negative: its magnitude, no host-count adjustment
       {"500", 8, 4, 0.125f}, // sqrt(0.5 * 8) / (4 * 4)
       {"5", 8, 4, 0.005f},   // the option is already the smaller
       {"500", 0, 0, 0.5f},   // nothing to adjust by
       {"500", 1, 0, 0.5f},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.option) + " hosts " + std::to_string(c.hosts));
      AlgoCluster cluster;
      // Has to happen before Build, since the threshold is read from the algorithm as soon as it
      // is built.
      ASSERT_EQ(cluster.Options().SetOption("MinGoodness", c.option), 0);
      for (int h = 1; h <= c.hosts; ++h) {
         cluster.AddHost(h, 2000, 16000);
      }
      for (int v = 0; v < c.vms; ++v) {
         cluster.AddVm(100 + v, kDrmPoweredOn, 1, nullptr);
         cluster.AddVmStats(100 + v, 100, 100);
      }
      EXPECT_FLOAT_EQ(cluster.Build(false)->_minGoodness, c.want);
   }
}

// A group holds the affine VMs that share a host, so one affinity relation spread over two hosts
// yields two groups. VM 10 is affine to 11 on its own host and to 12 on the other.
TEST(DrmMoveBookkeeping, AffinityGroupsFollowTheHost) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000);
   cluster.AddHost(2, 2000, 16000);
   DrmVm* a = cluster.AddVm(10, kDrmPoweredOn, 1, nullptr);
   DrmVm* b = cluster.AddVm(11, kDrmPoweredOn, 1, nullptr);
   DrmVm* c = cluster.AddVm(12, kDrmPoweredOn, 2, nullptr);
   cluster.AddVm(13, kDrmPoweredOn, 2, nullptr);
   a->AddAffineVm(11);
   a->AddAffineVm(12);
   a->AddAffineVm(99); // no view: skipped
   b->AddAffineVm(10);
   c->AddAffineVm(10);
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);

   DrmAffinGroupInfo* first = algorithm->FindVm(10)->_affinityGroup.Get();
   ASSERT_NE(first, nullptr);
   // Members share one group object rather than equal copies, so the pointers are compared.
   EXPECT_EQ(algorithm->FindVm(11)->_affinityGroup.Get(), first);
   EXPECT_EQ(first->GetVmCount(), 2);
   EXPECT_EQ(first->GetMemberIds(), (DrmIdSet{10, 11}));
   // The affine VM on the other host starts its own group; a VM without affinity has none.
   DrmAffinGroupInfo* other = algorithm->FindVm(12)->_affinityGroup.Get();
   ASSERT_NE(other, nullptr);
   EXPECT_NE(other, first);
   EXPECT_EQ(other->GetVmCount(), 1);
   EXPECT_EQ(algorithm->FindVm(13)->_affinityGroup.Get(), nullptr);

   // The set built from this group stays on its host too: VM 12 is affine to VM 10, yet neither it
   // nor its group is drawn in.
   Ref<DrmAffinSetInfo> set = BuildAffinitySetOfGroup(*algorithm, *first);
   EXPECT_EQ(set->_groups.size(), 1u);
   EXPECT_EQ(set->GetMemberIds(), (DrmIdSet{10, 11}));
}

// One move leaves host 1 and another arrives there, so the test can tell which of them a standby
// recommendation waits for. The moves must be listed before the power recommendation is made,
// because it takes its prerequisites from that list.
TEST(DrmMoveBookkeeping, StandbyWaitsForTheMovesOffTheHost) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000)->_attr7 = 2;
   cluster.AddHost(2, 2000, 16000)->_attr7 = 2;
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   Ref<DrmRecommendation> off = MoveRecommendation(10, 1, 2);
   Ref<DrmRecommendation> onto = MoveRecommendation(11, 2, 1);
   algorithm->_recommendations.push_back(off);
   algorithm->_recommendations.push_back(onto);

   Ref<DrmRecommendation> standby = MakePowerRecommendation(*algorithm, 1, false, 3);
   EXPECT_EQ(standby->_reason, 8);
   EXPECT_EQ(standby->_rating, 3);
   ASSERT_EQ(standby->_actions.size(), 1u);
   const auto* power = static_cast<const DrmActionPower*>(standby->_actions.front().Get());
   EXPECT_FALSE(power->_powerOn);
   EXPECT_FALSE(power->_automatic); // level 2 automates power-on only
   // Only the move off host 1 is a prerequisite, as the host cannot be put in standby before VM 10
   // has left. The move onto it is not linked.
   EXPECT_EQ(standby->_prerequisites.size(), 1u);
   EXPECT_EQ(standby->_prerequisites.count(off), 1u);
   // The function itself appends the recommendation; a caller that added it again would list it
   // twice.
   EXPECT_EQ(algorithm->_recommendations.back(), standby);

   Ref<DrmRecommendation> on = MakePowerRecommendation(*algorithm, 2, true, 1);
   EXPECT_EQ(on->_reason, 7);
   EXPECT_TRUE(on->_actions.front()->_automatic);
   // Both listed moves involve host 2, one arriving and one leaving, but a power-on waits for
   // neither.
   EXPECT_TRUE(on->_prerequisites.empty());
}

TEST(DrmMoveBookkeeping, MigrationCountersAndListCopies) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000);
   cluster.AddHost(2, 2000, 16000);
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   Ref<DrmRecommendation> first = MoveRecommendation(10, 1, 2);
   Ref<DrmRecommendation> second = MoveRecommendation(11, 1, 3);
   AddPrerequisite(second.Get(), first.Get());

   // The last argument is a signed weight added for each migration. Weights 1 and 2 leave host 1
   // with 3 departures, and hosts 2 and 3 with 1 and 2 arrivals; each pair holds departures first,
   // then arrivals.
   CountRecommendationMigrations(*algorithm, *first, 1);
   CountRecommendationMigrations(*algorithm, *second, 2);
   EXPECT_EQ(algorithm->_hostMoveCounts[1], (std::pair<int32_t, int32_t>{3, 0}));
   EXPECT_EQ(algorithm->_hostMoveCounts[2], (std::pair<int32_t, int32_t>{0, 1}));
   // Host 3 was not added to the cluster: the counters are kept by id.
   EXPECT_EQ(algorithm->_hostMoveCounts[3], (std::pair<int32_t, int32_t>{0, 2}));
   EXPECT_EQ(algorithm->_appliedMoveCount, 3);
   // Counting with the negated weight takes back an earlier count, here 3 - 2 = 1.
   CountRecommendationMigrations(*algorithm, *second, -2);
   EXPECT_EQ(algorithm->_appliedMoveCount, 1);

   // Only the edges inside the copied list are carried over.
   Ref<DrmRecommendation> outside = MoveRecommendation(12, 2, 1);
   // first now waits for a recommendation that is not in the source list, an edge the copy must
   // drop.
   AddPrerequisite(first.Get(), outside.Get());
   DrmRecommendationList source{first, second};
   DrmRecommendationList target;
   CloneRecommendations(source, target);
   ASSERT_EQ(target.size(), 2u);
   const Ref<DrmRecommendation> firstCopy = target.front();
   const Ref<DrmRecommendation> secondCopy = target.back();
   EXPECT_NE(firstCopy, first);
   EXPECT_TRUE(firstCopy->_prerequisites.empty());
   ASSERT_EQ(secondCopy->_prerequisites.size(), 1u);
   // The kept edge is redirected to the copy of first. Pointing at the original would tie the new
   // list to the old one.
   EXPECT_EQ(secondCopy->_prerequisites.begin()->Get(), firstCopy.Get());
}

} // namespace
