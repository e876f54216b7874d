// Tests of the cost-benefit test of a move and of the move's score.
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveEvaluation.h"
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

struct HostLoad {
   int32_t demand;
   int32_t capacity;
};

// VM 10 on host 1, to move to host 2; every figure the tests read set by hand.
struct MoveCluster : AlgoCluster {
   Ref<DrmRebalanceAlgorithm> algorithm;
   DrmRebalVm* vm = nullptr;
   DrmMove move;

   MoveCluster() {
      AddHost(1, 2000, 16000);
      AddHost(2, 2000, 16000);
      AddVm(10, kDrmPoweredOn, 1, nullptr);
      algorithm = Build(false);
      vm = algorithm->FindVm(10);
      move.vm = vm;
      move.host = algorithm->FindHost(2);
   }

   void SetHost(uint64_t id, int32_t r, HostLoad load, float stable = -1.0f) {
      DrmRebalHost* host = algorithm->FindHost(id);
      host->_hostState = 1;
      host->_cappedDemand[r] = host->_demandLower[r] = host->_demandUpper[r] = load.demand;
      host->_reservationCapacity[r] = host->_avgUserAvail[r] = host->_rawCapacity[r] =
          load.capacity;
      host->_minStablePeriod[r] = stable;
   }

   void SetVmDemand(int32_t cpu, int32_t mem) {
      GetRange(vm->_ranges, 2).value = cpu;
      GetRange(vm->_ranges, 8).value = mem;
      vm->_demandUpper[kDrmCpu] = cpu;
      vm->_demandUpper[kDrmMem] = mem;
      vm->_demandLower[kDrmCpu] = vm->_demandLower[kDrmMem] = 0;
   }
};

// A 64 GB VM leaving an overcommitted host: gain times the 300 s window is far beyond 32 bits.
TEST(DrmMove, CostBenefitOfALargeMoveDoesNotOverflow) {
   MoveCluster c;
   c.SetHost(1, kDrmMem, {150000, 100000}, 100.0f);
   c.SetHost(2, kDrmMem, {10000, 100000});
   c.algorithm->FindHost(1)->_demandLower[kDrmMem] = 86000;
   c.SetVmDemand(100, 64000);
   c.vm->_memConsumed = c.vm->_memActive = 64000;
   c.vm->_memOverhead = 1000;

   float maxLoad = 0.0f;
   // Gain 64000 - 100000 + 86000 = 50000 throughout; unknown migration time: no losses.
   EXPECT_FLOAT_EQ(ResourceCostBenefit(*c.algorithm, c.move, kDrmMem, -1, -1, maxLoad), 0.25f);
   EXPECT_FLOAT_EQ(maxLoad, 1.5f);

   // 20 s migration, 0.5 s downtime ignored (below 1 s), stable 100 s, window 300 s:
   // no loss, (50000 * 80000 + 50000 * 200000) / 300000 = 46666.
   EXPECT_FLOAT_EQ(ResourceCostBenefit(*c.algorithm, c.move, kDrmMem, 20000, 500, maxLoad),
                   46666.0f / 200000.0f);
}

TEST(DrmMove, ResourceWeights) {
   const struct {
      float cpu;
      float mem;
      float wantCpu;
   } cases[] = {{0.9f, 1.0f, 0.5f}, {1.2f, 0.5f, 0.75f}, {0.5f, 1.2f, 0.25f}, {1.2f, 1.2f, 0.25f}};
   MoveCluster c;
   for (const auto& t : cases) {
      SCOPED_TRACE(testing::Message() << t.cpu << " " << t.mem);
      const float loads[2] = {t.cpu, t.mem};
      float w[2] = {};
      c.algorithm->GetResourceWeights(loads, w);
      EXPECT_FLOAT_EQ(w[0], t.wantCpu);
      EXPECT_FLOAT_EQ(w[1], 1.0f - t.wantCpu);
   }
}

TEST(DrmMove, CostBenefitOffPassesEveryMoveWithCappedStars) {
   MoveCluster c;
   ASSERT_EQ(c.Options().SetOption("CostBenefit", "0"), 0);
   c.move.costBenefit = 7.0f;
   for (const auto& [stars, want] : {std::pair{0, 3}, std::pair{2, 4}}) {
      c.move.stars = stars;
      EXPECT_TRUE(c.algorithm->CheckCostBenefit(c.move));
      EXPECT_EQ(c.move.stars, want);
      EXPECT_FLOAT_EQ(c.move.costBenefit, 7.0f);
   }
}

TEST(DrmMove, CostBenefitRejectsAMoveThatLoses) {
   MoveCluster c;
   // Both hosts full: the move gains nothing and the migration takes capacity on both.
   for (int32_t r : {kDrmCpu, kDrmMem}) {
      c.SetHost(1, r, {16000, 16000}, 100.0f);
      c.SetHost(2, r, {16000, 16000}, 100.0f);
   }
   c.SetVmDemand(4000, 8000);
   c.vm->_memConsumed = 8000;
   c.vm->_memActive = 2000;
   c.vm->_memOverhead = 100;
   c.vm->_migrationTime = 30.0f;
   c.vm->_downTime = 0.0f;
   c.move.stars = 0;
   EXPECT_FALSE(c.algorithm->CheckCostBenefit(c.move));
   EXPECT_LT(c.move.costBenefit, -0.1f);
   EXPECT_EQ(c.move.stars, 0);
   // A move of enough stars outweighs the loss; the loss counts at most four stars.
   c.move.stars = 4;
   EXPECT_TRUE(c.algorithm->CheckCostBenefit(c.move));
   EXPECT_EQ(c.move.stars, 4);
}

TEST(DrmMove, CopyResetsTheSecondReason) {
   DrmMove a;
   a.reason = 9;
   a.reason2 = 3;
   a.stars = 2;
   const DrmMove b(a);
   EXPECT_EQ(b.reason, 9);
   EXPECT_EQ(b.reason2, 40);
   EXPECT_EQ(b.stars, 2);
   EXPECT_FALSE(b.IsSet());
   EXPECT_STREQ(ResourceName(7), "invalid");
   EXPECT_STREQ(ResourceName(3), "reserv_iops");
}

TEST(DrmMoveEvaluation, ReasonOfTheResourceThatGainsMost) {
   const struct {
      HostLoad cpu1, cpu2, mem1, mem2;
      int32_t vmCpu, vmMem;
      int32_t presetReason;
      int32_t want;
   } cases[] = {
       // Memory uneven, CPU even: fairnessMemAvg.
       {{8000, 16000},
        {8000, 16000},
        {15000, 16000},
        {1000, 16000},
        500,
        4000,
        kDrmReasonInvalid,
        9},
       // CPU uneven, memory even: fairnessCpuAvg.
       {{15000, 16000},
        {1000, 16000},
        {8000, 16000},
        {8000, 16000},
        4000,
        500,
        kDrmReasonInvalid,
        10},
       // A reason given by the proposer stays.
       {{15000, 16000}, {1000, 16000}, {8000, 16000}, {8000, 16000}, 4000, 500, 3, 3},
   };
   for (const auto& t : cases) {
      SCOPED_TRACE(t.want);
      MoveCluster c;
      c.SetHost(1, kDrmCpu, t.cpu1);
      c.SetHost(2, kDrmCpu, t.cpu2);
      c.SetHost(1, kDrmMem, t.mem1);
      c.SetHost(2, kDrmMem, t.mem2);
      c.SetVmDemand(t.vmCpu, t.vmMem);
      c.algorithm->RecomputeGoodness();
      c.move.reason = t.presetReason;
      const float total = EvaluateMove(*c.algorithm, c.move);
      EXPECT_GT(total, 0.0f);
      EXPECT_EQ(c.move.balanceImprove, total);
      EXPECT_EQ(c.move.stars, c.algorithm->StarRatingOf(total));
      EXPECT_EQ(c.move.reason, t.want);
   }
}

} // namespace
