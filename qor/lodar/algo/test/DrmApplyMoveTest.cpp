// Tests of the snapshot updates behind moves and placements.
#include "qor/lodar/algo/drmApplyMove.h"
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmSettingRange.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// VM 10 runs on host 1, VM 11 waits to be powered on; statistics for every figure.
struct TwoHosts : AlgoCluster {
   Ref<DrmRebalanceAlgorithm> algorithm;

   TwoHosts() {
      AddHost(1, 2000, 16000);
      AddHost(2, 2000, 16000);
      // Equal capacities with unequal load, 8000 against 2000, give the hosts an imbalance that a
      // move can change.
      AddHostStats(1, 8000, 8000);
      AddHostStats(2, 2000, 2000);
      DrmGroup* root = AddGroup(100, nullptr);
      AddVm(10, kDrmPoweredOn, 1, root)->_compatibleHosts = {1, 2};
      AddVm(11, kDrmPoweringOn, kDrmNoId, root)->_compatibleHosts = {1, 2};
      AddVmStats(10, 3000, 4000);
      // Built last, because the snapshot reflects the cluster as it is at this point. Tests that
      // add a host later must build another one.
      algorithm = Build(true);
   }

   // The deviation of resource r computed afresh from the host views.
   float FreshImbalance(int32_t r) {
      // The recomputation runs on a clone. Done on the algorithm itself, it would overwrite the
      // incrementally updated figures that are being tested.
      Ref<DrmRebalanceAlgorithm> copy = algorithm->Clone();
      copy->RecomputeGoodness();
      return copy->_goodness[r]->GetImbalance();
   }
};

TEST(DrmApplyMove, MoveKeepsHostSumsAndGoodnessInStep) {
   TwoHosts c;
   DrmRebalVm* vm = c.algorithm->FindVm(10);
   DrmRebalHost* src = c.algorithm->FindHost(1);
   DrmRebalHost* dst = c.algorithm->FindHost(2);
   const int32_t demand = vm->GetCappedDemand(kDrmCpu);
   // With a demand of zero, the sums on both hosts would match even if the move had not updated
   // them.
   ASSERT_GT(demand, 0);
   const int32_t srcBefore = src->_cappedDemand[kDrmCpu];
   const int32_t dstBefore = dst->_cappedDemand[kDrmCpu];

   Ref<DrmRecommendation> rec(new DrmRecommendation(2, 10));
   Ref<DrmActionLumo> lumo(new DrmActionLumo(true));
   lumo->SetVmId(10);
   lumo->SetSourceHostId(1);
   lumo->SetDestinationHostId(2);
   rec->InsertAction(rec->_actions.end(), lumo);
   MoveConsumer(*c.algorithm, *vm, *dst, rec.Get());

   EXPECT_EQ(vm->GetHostId(), 2u);
   EXPECT_TRUE(vm->IsMoved());
   EXPECT_EQ(src->_vms.count(10), 0u);
   EXPECT_EQ(dst->_vms.count(10), 1u);
   EXPECT_EQ(src->_cappedDemand[kDrmCpu], srcBefore - demand);
   EXPECT_EQ(dst->_cappedDemand[kDrmCpu], dstBefore + demand);
   for (int32_t r : c.algorithm->_resources) {
      // Incremental updates and a fresh computation round differently in float, so they are
      // compared within a small tolerance. A sum that was missed on either host would show up
      // here.
      EXPECT_NEAR(c.algorithm->_goodness[r]->GetImbalance(), c.FreshImbalance(r), 1e-5f);
   }
}

TEST(DrmApplyMove, PlacingAVmPutsItOnTheHostAndRaisesThePeak) {
   TwoHosts c;
   DrmRebalVm* vm = c.algorithm->FindVm(11);
   ASSERT_EQ(vm->GetHostId(), kDrmNoId);
   DrmRebalHost* dst = c.algorithm->FindHost(2);
   // This value has to be set before placing, since it becomes the CPU demand added to the host:
   // the sum must rise by exactly 15000.
   GetRange(vm->_ranges, 2).value = 15000;
   const int32_t before = dst->_cappedDemand[kDrmCpu];

   PlaceConsumer(*c.algorithm, *vm, 2);
   EXPECT_EQ(vm->GetHostId(), 2u);
   EXPECT_EQ(dst->_vms.count(11), 1u);
   EXPECT_EQ(dst->_cappedDemand[kDrmCpu], before + 15000);
   // The peak has to follow the new load. If it stayed behind, the host's normalized load would be
   // above the recorded maximum.
   EXPECT_GE(c.algorithm->_peakNormalizedLoad[kDrmCpu],
             dst->NormalizedLoad(kDrmCpu, c.algorithm->_noHostStats, 0));
   EXPECT_NEAR(c.algorithm->_goodness[kDrmCpu]->GetImbalance(), c.FreshImbalance(kDrmCpu), 1e-5f);
}

// Each triple is VM, source host, destination host. InsertAction may link the moves: in {10, 1,
// 2}, {12, 3, 1}, VM 12 enters the host that VM 10 leaves and so waits for it.
Ref<DrmRecommendation> MoveRec(std::initializer_list<std::array<uint64_t, 3>> moves) {
   Ref<DrmRecommendation> rec(new DrmRecommendation(2, 10));
   for (const auto& [vm, from, to] : moves) {
      Ref<DrmActionLumo> lumo(new DrmActionLumo(true));
      lumo->SetVmId(vm);
      lumo->SetSourceHostId(from);
      lumo->SetDestinationHostId(to);
      rec->InsertAction(rec->_actions.end(), lumo);
   }
   return rec;
}

TEST(DrmApplyMove, WithoutARecommendationOnlyTheSnapshotChanges) {
   TwoHosts c;
   DrmMove move;
   move.vm = c.algorithm->FindVm(10);
   move.host = c.algorithm->FindHost(2);
   // A null recommendation is allowed: the VM changes host in the snapshot and nothing is
   // recorded.
   c.algorithm->ApplyMove(move, nullptr);
   EXPECT_TRUE(c.algorithm->_recommendations.empty());
   EXPECT_EQ(c.algorithm->FindHost(2)->_vms.count(10), 1u);
}

TEST(DrmApplyMove, AMovedVmMovedAgainReplacesItsRecommendation) {
   TwoHosts c;
   c.AddHost(3, 2000, 16000);
   // The snapshot built by the constructor does not contain host 3, so a second one is built. All
   // lookups below must use it and not c.algorithm.
   Ref<DrmRebalanceAlgorithm> algorithm = c.AlgoCluster::Build(true);
   DrmRebalVm* vm = algorithm->FindVm(10);
   DrmMove first;
   first.vm = vm;
   first.host = algorithm->FindHost(2);
   Ref<DrmRecommendation> old = MoveRec({{10, 1, 2}});
   old->_rating = 3;
   old->_reason = 9;
   algorithm->ApplyMove(first, old);
   ASSERT_EQ(vm->GetHostId(), 2u);
   EXPECT_EQ(algorithm->_appliedMoveCount, 1);

   DrmMove second = first;
   second.host = algorithm->FindHost(3);
   // The replacement still starts at host 1, where the VM really runs. The stop on host 2 existed
   // only in the snapshot.
   Ref<DrmRecommendation> replacement = MoveRec({{10, 1, 3}});
   algorithm->ApplyMove(second, replacement);
   ASSERT_EQ(algorithm->_recommendations.size(), 1u);
   EXPECT_EQ(algorithm->_recommendations.front(), replacement);
   // Rating 3 and reason 9 were set on the old recommendation and pass to the one that replaces
   // it. The move count stays at 1, since one move took the place of another.
   EXPECT_EQ(replacement->_rating, 3);
   EXPECT_EQ(replacement->_reason, 9);
   EXPECT_EQ(algorithm->_appliedMoveCount, 1);
   EXPECT_EQ(vm->GetHostId(), 3u);
   EXPECT_EQ(algorithm->FindHost(3)->_vms.count(10), 1u);
   EXPECT_EQ(algorithm->FindHost(2)->_vms.count(10), 0u);
}

TEST(DrmApplyMove, ARecommendationWithOtherActionsIsRetargeted) {
   TwoHosts c;
   c.AddHost(3, 2000, 16000);
   Ref<DrmRebalanceAlgorithm> algorithm = c.AlgoCluster::Build(true);
   DrmRebalVm* vm = algorithm->FindVm(10);
   DrmMove first;
   first.vm = vm;
   first.host = algorithm->FindHost(2);
   // The second action is what matters here: dropping the whole recommendation would also lose the
   // move of VM 12.
   Ref<DrmRecommendation> pending = MoveRec({{10, 1, 2}, {12, 3, 1}});
   algorithm->ApplyMove(first, pending);

   DrmMove second = first;
   second.host = algorithm->FindHost(3);
   // No replacement is passed, so the pending recommendation stays and its action for VM 10 is
   // pointed at host 3.
   algorithm->ApplyMove(second, nullptr);
   ASSERT_EQ(algorithm->_recommendations.size(), 1u);
   // The cast relies on MoveRec inserting only DrmActionLumo objects, and the front one is the
   // move of VM 10.
   const auto* lumo = static_cast<const DrmActionLumo*>(pending->_actions.front().Get());
   EXPECT_EQ(lumo->GetVmId(), 10u);
   EXPECT_EQ(lumo->GetDestinationHostId(), 3u);
   EXPECT_EQ(algorithm->FindHost(3)->_vms.count(10), 1u);

   // Swapping the two VMs' hosts makes each move wait for the other: counted prerequisite
   // edges in a cycle would keep both actions alive, so break it.
   for (const auto& action : pending->_actions) {
      // The loop runs over a copy because RemovePrerequisite erases from the set itself, which
      // would invalidate the iterator. The copy also keeps each prerequisite alive until its edge
      // is gone.
      const DrmActionSet prerequisites = action->_prerequisites;
      for (const auto& prerequisite : prerequisites) {
         RemovePrerequisite(action.Get(), prerequisite.Get());
      }
   }
}

} // namespace
