// Tests of the snapshot updates behind moves and placements.
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmApplyMove.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmSettingRange.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>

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
      AddHostStats(1, 8000, 8000);
      AddHostStats(2, 2000, 2000);
      DrmGroup* root = AddGroup(100, nullptr);
      AddVm(10, kDrmPoweredOn, 1, root)->_compatibleHosts = {1, 2};
      AddVm(11, kDrmPoweringOn, kDrmNoId, root)->_compatibleHosts = {1, 2};
      AddVmStats(10, 3000, 4000);
      algorithm = Build(true);
   }

   // The deviation of resource r computed afresh from the host views.
   float FreshImbalance(int32_t r) {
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
      EXPECT_NEAR(c.algorithm->_goodness[r]->GetImbalance(), c.FreshImbalance(r), 1e-5f);
   }
}

TEST(DrmApplyMove, PlacingAVmPutsItOnTheHostAndRaisesThePeak) {
   TwoHosts c;
   DrmRebalVm* vm = c.algorithm->FindVm(11);
   ASSERT_EQ(vm->GetHostId(), kDrmNoId);
   DrmRebalHost* dst = c.algorithm->FindHost(2);
   GetRange(vm->_ranges, 2).value = 15000;
   const int32_t before = dst->_cappedDemand[kDrmCpu];

   PlaceConsumer(*c.algorithm, *vm, 2);
   EXPECT_EQ(vm->GetHostId(), 2u);
   EXPECT_EQ(dst->_vms.count(11), 1u);
   EXPECT_EQ(dst->_cappedDemand[kDrmCpu], before + 15000);
   EXPECT_GE(c.algorithm->_peakNormalizedLoad[kDrmCpu],
             dst->NormalizedLoad(kDrmCpu, c.algorithm->_noHostStats, 0));
   EXPECT_NEAR(c.algorithm->_goodness[kDrmCpu]->GetImbalance(), c.FreshImbalance(kDrmCpu), 1e-5f);
}

} // namespace
