// Tests of the setting ranges and of their distribution down the pool tree.
#include "qor/lodar/algo/drmRangeDistribution.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Starting figures of one child range. The value is what the child already has before the group's
// value is shared out.
struct Child {
   int32_t max;
   int32_t value;
   int32_t shares;
};

// A group view whose children are group views with the given ranges of `kind`.
struct Family {
   Ref<DrmRebalGroup> parent;
   // Keeps the children in the order they were listed, so that index i in a test means the i-th
   // child, however the parent's own set is ordered.
   std::vector<Ref<DrmRebalGroup>> children;

   Family(int kind, int32_t groupValue, std::initializer_list<Child> list) {
      parent = new DrmRebalGroup(new DrmGroup(nullptr, "parent", 1000));
      GetRange(parent->_ranges, kind).value = groupValue;
      uint64_t id = 1001;
      for (const Child& c : list) {
         // Children get ids from 1001 upwards, apart from the parent's 1000 and from each other,
         // so that they remain distinct members of the parent's set.
         Ref<DrmRebalGroup> child(new DrmRebalGroup(new DrmGroup(nullptr, "child", id++)));
         DrmSettingRange& range = GetRange(child->_ranges, kind);
         range.max = c.max;
         range.value = c.value;
         range.shares = c.shares;
         parent->_children.insert(child);
         children.push_back(child);
      }
   }
   int32_t Value(size_t i, int kind) const { return GetRange(children[i]->_ranges, kind).value; }
};

// Rows in numbers: a child at 10 under a value of 50 takes the slack of 40. Shares of 1000 and
// 3000 split 800 into 200 and 600. Children at 80 and 90 already exceed 100 and are left there,
// whereas a lone child at 80 is brought down to 50.
TEST(DrmRangeDistribution, WaterFillingOfTheWorkedExamples) {
   AlgoCluster cluster;
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   const struct {
      const char* what;
      int kind;
      int32_t groupValue;
      std::vector<Child> children;
      std::vector<int32_t> want;
      int32_t tolerance;
   } cases[] = {
       {"one child takes the slack it can", 1, 50, {{100, 10, 1}}, {50}, 0},
       {"slack within reach fills every max", 1, 300, {{100, 0, 1}, {100, 0, 1}}, {100, 100}, 0},
       {"shares first", 1, 800, {{1000, 0, 1000}, {1000, 0, 3000}}, {200, 600}, 0},
       {"demand kinds by steps", 0, 800, {{1000, 0, 1000}, {1000, 0, 3000}}, {200, 600}, 8},
       {"two children over the value stay", 1, 100, {{500, 80, 1}, {500, 90, 1}}, {80, 90}, 0},
       {"one child over the value comes down", 1, 50, {{500, 80, 1}}, {50}, 0},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // Built empty and filled below, because the row holds a vector and an initializer_list
      // cannot be made from one.
      Family family(c.kind, c.groupValue, {});
      for (const Child& child : c.children) {
         Ref<DrmRebalGroup> view(
             new DrmRebalGroup(new DrmGroup(nullptr, "child", 1001 + family.children.size())));
         DrmSettingRange& range = GetRange(view->_ranges, c.kind);
         range.max = child.max;
         range.value = child.value;
         range.shares = child.shares;
         family.parent->_children.insert(view);
         family.children.push_back(view);
      }
      DistributeGroupRange(*algorithm, *family.parent, c.kind);
      int64_t total = 0;
      for (size_t i = 0; i < c.want.size(); ++i) {
         EXPECT_NEAR(family.Value(i, c.kind), c.want[i], c.tolerance) << i;
         total += family.Value(i, c.kind);
      }
      // Stepwise distribution may leave a child up to 8 off its ideal, but the steps must still
      // hand out the group's value to the last unit.
      if (c.tolerance != 0) {
         EXPECT_EQ(total, c.groupValue);
      }
   }
}

// Without a limit there is nothing to share, so each child goes straight to its maximum. The
// second child's starting value of 5 plays no part.
TEST(DrmRangeDistribution, UnlimitedGroupValueGivesEveryChildItsMax) {
   AlgoCluster cluster;
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   Family family(2, kDrmNoLimit, {{70, 0, 1}, {30, 5, 1}});
   DistributeRangesDown(*algorithm, *family.parent, 2);
   EXPECT_EQ(family.Value(0, 2), 70);
   EXPECT_EQ(family.Value(1, 2), 30);
}

TEST(DrmRangeDistribution, DeepAndWideTreesKeepEveryValueWithinItsRange) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 64000);
   DrmGroup* root = cluster.AddGroup(100, nullptr);
   // A chain of 40 pools with one VM at the bottom, and 300 VMs side by side under root.
   DrmGroup* deepest = root;
   // Each pool is the parent of the next, ids 101 to 140, so a value has to pass through 40 levels
   // to reach VM 1000.
   for (uint64_t id = 101; id <= 140; ++id) {
      deepest = cluster.AddGroup(id, deepest);
   }
   // Four vCPUs at 2000 MHz give this VM a maximum of 8000, with 3000 of it reserved.
   DrmVm* lonely = cluster.AddVm(1000, kDrmPoweredOn, 1, deepest, 4, 2048);
   lonely->_alloc._cpu.reservation = 3000;
   lonely->_alloc._cpu.reservationSet = true;
   for (uint64_t id = 2000; id < 2300; ++id) {
      DrmVm* vm = cluster.AddVm(id, kDrmPoweredOn, 1, root, 1, 1024);
      vm->_alloc._cpu.shares = static_cast<int32_t>(id);
      // The custom level goes with the explicit share figure. Shares run from 2000 to 2299, so the
      // VM with the highest id has the strongest claim.
      vm->_alloc._cpu.level = kDrmSharesCustom;
   }
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build();

   // Kind 1 is a CPU range and kind 7 a memory range, as the index into _totalCapacity below
   // shows: kinds above 4 read the memory entry.
   for (int kind : {1, 7}) {
      SCOPED_TRACE(kind);
      int64_t sum = 0;
      for (const auto& [id, vm] : algorithm->_rebalVms) {
         const DrmSettingRange& range = GetRange(vm->_ranges, kind);
         EXPECT_LE(range.value, range.max) << id;
         EXPECT_GE(range.value, 0) << id;
         sum += range.value;
      }
      // The root hands out at most the cluster's capacity.
      EXPECT_LE(sum, algorithm->_totalCapacity[kind > 4 ? 1 : 0]);
      // Down the chain each pool passes on what it got.
      const int32_t top = GetRange(algorithm->_rebalGroups[101]->_ranges, kind).value;
      EXPECT_EQ(GetRange(algorithm->_rebalGroups[140]->_ranges, kind).value, top);
      EXPECT_EQ(GetRange(algorithm->FindVm(1000)->_ranges, kind).value, top);
   }
   // CPU over 16000 MHz: the lonely VM's 8000 MHz maximum and 300 single-vCPU VMs of 2000
   // MHz each cannot all be met; shares decide, and the lonely VM keeps its reservation.
   EXPECT_GE(GetRange(algorithm->FindVm(1000)->_ranges, 1).value, 3000);
   // VM 2299 has more shares than VM 2000 and is otherwise equal, so it may not end up with less.
   EXPECT_LE(GetRange(algorithm->FindVm(2000)->_ranges, 1).value,
             GetRange(algorithm->FindVm(2299)->_ranges, 1).value);
}

TEST(DrmSettingRange, FactorsAndSharesPerValue) {
   EXPECT_FLOAT_EQ(IdleTaxFactor(0), 0.0f);
   // A rate of 75 gives 100 / (100 - 75) = 4. A rate of 0 gives 0 and not 1, which means no tax at
   // all.
   EXPECT_FLOAT_EQ(IdleTaxFactor(75), 4.0f);
   EXPECT_FLOAT_EQ(IdleTaxFactor(100), 0.0f); // no division by zero
   DrmSettingRange range;
   range.shares = 1000;
   // The value is still 0 here. The result is a large finite number instead of a division by zero,
   // so a child with nothing ranks very high.
   EXPECT_FLOAT_EQ(SharesPerValue(range, 1), 100000000.0f);
   range.value = 500;
   // With a value of 500 the result is the plain quotient, 1000 / 500 = 2.
   EXPECT_FLOAT_EQ(SharesPerValue(range, 1), 2.0f);
   // Idle value is taxed on demand kinds: x = 400, v = 500 + 400 * 4 * 400 / 101.
   range.demand = 100.0f;
   range.idleFactor = 4.0f;
   // The taxed value is about 500 + 6337 = 6837, so the result falls from 2 to roughly 0.146.
   // Value that lies idle makes a range look much less deserving.
   EXPECT_NEAR(SharesPerValue(range, 0), 1000.0f / (500.0f + 640000.0f / 101.0f), 1e-6);
   // A negative demand switches the tax off even on a demand kind, and the result is the plain
   // quotient again.
   range.demand = -1.0f;
   EXPECT_FLOAT_EQ(SharesPerValue(range, 0), 2.0f);
   DrmRangeBlock block;
   // Kinds 5 and 11 share one range in the block, so a write through either is seen through the
   // other. Comparing addresses proves that no copy is returned.
   EXPECT_EQ(&GetRange(block, 11), &GetRange(block, 5));
}

TEST(DrmSettingRange, ActiveMhzAdjustmentAndClamp) {
   const struct {
      int32_t active, vcpus, mhz, hint, pct, want;
   } cases[] = {
       {5000, 2, 2000, 2000, 125, 4000}, // capped at hint x vCPUs
       {3000, 2, 2000, 2000, 125, 3000},
       {3800, 2, 2000, 2000, 90, 4000}, // 95 % of the cores: raised to the cap
       {3000, 2, 2000, 2000, 90, 3000},
       {3000, 2, 0, 2000, 90, 3000}, // unknown speed: no percentage, no division by zero
   };
   // The cap is hint times vCPUs, 4000 here. With a percentage of 90, 3800 of 4000 MHz is over the
   // threshold and jumps to the cap, while 3000 is 75 % and stays as it is.
   for (const auto& c : cases) {
      EXPECT_EQ(AdjustActiveMhz(c.active, c.vcpus, c.mhz, c.hint, c.pct), c.want) << c.active;
   }
   // In these rows the result equals the fourth argument less the second, held between 0 and the
   // last: 2000 - 400 = 1600, then 2600 cut to 1200, then -200 raised to 0.
   EXPECT_EQ(ClampFigure(1000, 400, 100, 2000, 5000), 1600);
   EXPECT_EQ(ClampFigure(1000, 400, 100, 3000, 1200), 1200);
   EXPECT_EQ(ClampFigure(100, 400, 100, 200, 5000), 0);
}

TEST(DrmSettingRange, VmAndGroupRanges) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 64000);
   DrmGroup* root = cluster.AddGroup(100, nullptr);
   DrmGroup* pool = cluster.AddGroup(101, root);
   pool->_alloc._cpu.limit = 5000;
   pool->_alloc._cpu.limitSet = true;
   // The root's limit is set above the pool's 5000, so the checks below can tell which of the two
   // took effect.
   root->_alloc._cpu.limit = 7000;
   root->_alloc._cpu.limitSet = true;
   cluster.AddVm(10, kDrmPoweredOn, 1, pool, 2);
   DrmVm* spare = cluster.AddVm(11, kDrmSpare, 1, pool, 1, 2048);
   spare->_alloc._mem.reservation = 512;
   spare->_alloc._mem.reservationSet = true;
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build();

   const DrmRangeBlock& vm = algorithm->FindVm(10)->_ranges;
   EXPECT_EQ(GetRange(vm, 1).max, 4000); // 2 vCPUs at 2000 MHz, no limit
   EXPECT_EQ(GetRange(vm, 1).min, 0);
   const DrmRangeBlock& spareRanges = algorithm->FindVm(11)->_ranges;
   // For a spare VM, kind 9 is pinned to kind 5: both its value and its minimum equal the kind 5
   // value, here 612.
   EXPECT_EQ(GetRange(spareRanges, 9).value, GetRange(spareRanges, 5).value);
   EXPECT_EQ(GetRange(spareRanges, 9).min, GetRange(spareRanges, 5).value);
   EXPECT_EQ(GetRange(spareRanges, 5).value, 512 + 100);

   const DrmRangeBlock& rootRanges = algorithm->_rootGroup->_ranges;
   // Aggregated: bounded by the pool's limit below it.
   EXPECT_EQ(GetRange(rootRanges, 1).max, 5000);
   // The two VMs could use 4000 + 2000 = 6000 MHz, so it is the pool's limit of 5000 that decides.
   EXPECT_EQ(GetRange(algorithm->_rebalGroups[101]->_ranges, 1).max, 5000);
   DrmSettingRange fresh;
   // Called directly on a new range, this yields the root's own bound without what Build
   // aggregated from below. The same range is reused, so each call has to overwrite max.
   ComputeGroupRange(fresh, *algorithm->_rootGroup, *cluster.module, 1);
   EXPECT_EQ(fresh.max, kDrmNoLimit); // the root's limit does not bound kind 1
   ComputeGroupRange(fresh, *algorithm->_rootGroup, *cluster.module, 7);
   EXPECT_EQ(fresh.max, kDrmNoLimit);
   ComputeGroupRange(fresh, *algorithm->_rootGroup, *cluster.module, 2);
   EXPECT_EQ(fresh.max, 7000);
}

} // namespace
