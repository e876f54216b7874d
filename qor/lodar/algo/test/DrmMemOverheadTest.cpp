// Tests of the memory overhead growth estimates.
#include "qor/lodar/algo/drmMemOverhead.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;

TEST(DrmMemOverhead, GrowthFromARateWithinItsBounds) {
   AlgoCluster cluster;
   const struct {
      float rate;
      uint32_t mb;
   } cases[] = {{-1.0f, 20}, {100.0f, 29}, {1000.0f, 100}, {10.0f, 10}};
   for (const auto& c : cases) {
      EXPECT_EQ(MemOverheadGrowthMb(*cluster.module, c.rate), c.mb) << c.rate;
   }
   // A minimum of 0 turns the measured rate off.
   ASSERT_EQ(cluster.Options().SetOption("MemOverheadGrowthMin", "0"), 0);
   EXPECT_EQ(MemOverheadGrowthMb(*cluster.module, 1000.0f), 20u);
}

TEST(DrmMemOverhead, MemoryNeedOnATargetHost) {
   AlgoCluster cluster;
   DrmHost* source = cluster.AddHost(1, 2000, 16000);
   DrmHost* target = cluster.AddHost(2, 2000, 16000);
   DrmVm* vm = cluster.AddVm(10, kDrmPoweredOn, 1, nullptr);
   // 100 MB by default; 150 MB predicted on the source, 120 MB on the target.
   vm->SetPredictedOverhead("host-1", 150ull * 1048576);
   vm->SetPredictedOverhead("host-2", 120ull * 1048576);

   // No source: the allowance is the growth alone.
   EXPECT_EQ(EstimateMemoryNeed(*cluster.module, *vm, nullptr, target, 0), 20 + 120);
   // More overhead on the source than the default: the allowance shrinks by it.
   EXPECT_EQ(EstimateMemoryNeed(*cluster.module, *vm, source, target, 30), 30 - 50 + 120);
   EXPECT_EQ(EstimateMemoryNeed(*cluster.module, *vm, source, nullptr, 0), 20 - 50 + 150);
   // The effective overhead is the floor; an override of 100000000 counts as unset.
   vm->_origAlloc._mem.overheadLimit = 500;
   vm->_origAlloc._mem.overheadLimitSet = true;
   EXPECT_EQ(EstimateMemoryNeed(*cluster.module, *vm, nullptr, target, 10), 500);
   vm->_origAlloc._mem.overheadLimit = kDrmNoLimit;
   EXPECT_EQ(EstimateMemoryNeed(*cluster.module, *vm, nullptr, nullptr, 10), 110);
}

} // namespace
