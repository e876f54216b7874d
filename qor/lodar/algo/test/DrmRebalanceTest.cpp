// Tests of snapshot construction, the algorithm object's figures and its copy.
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Two hosts, a pool below the root, VMs 10 and 11 affine on host 1, VM 12 on host 2 kept
// apart from VM 10, an off VM, an unplaced power-on and a spare.
struct SmallCluster : AlgoCluster {
   // Figures are chosen so that totals are easy to check by hand: 8 cores per host, at 2000 and
   // 2500 MHz, give 16000 and 20000 MHz.
   SmallCluster() {
      AddHost(1, 2000, 32000);
      AddHost(2, 2500, 16000);
      AddHostStats(1, 15000, 30000);
      AddHostStats(2, 19000, 15000);
      DrmGroup* root = AddGroup(100, nullptr);
      DrmGroup* pool = AddGroup(101, root);
      pool->_alloc._cpu.reservation = 1000;
      pool->_alloc._cpu.reservationSet = true;
      DrmVm* a = AddVm(10, kDrmPoweredOn, 1, pool, 2, 4096);
      DrmVm* b = AddVm(11, kDrmPoweredOn, 1, pool, 4, 8192);
      DrmVm* c = AddVm(12, kDrmPoweredOn, 2, root, 1, 2048);
      // VM 13 is off yet names host 2, so a snapshot that looked at the host alone would wrongly
      // include it.
      AddVm(13, kDrmPoweredOff, 2, pool);
      AddVm(14, kDrmPoweringOn, kDrmNoId, root, 2, 2048);
      AddVm(15, kDrmSpare, 2, root, 1, 1024);
      for (DrmVm* vm : {a, b, c}) {
         vm->_compatibleHosts = {1, 2};
      }
      // Affinity is entered on both VMs, but the conflict below on VM 12 only. A check made from
      // VM 10 would not find that conflict in its own list.
      a->AddAffineVm(11);
      b->AddAffineVm(10);
      c->AddIncompatibleVm(10);
      a->_lumoTimes[2] = 10.0;
      b->_lumoTimes[2] = 10.0;
      // Only the three running VMs get statistics. VM 14 has none, so its CPU demand has to be
      // estimated.
      AddVmStats(10, 1000, 3000);
      AddVmStats(11, 3000, 6000);
      AddVmStats(12, 500, 1000);
   }
};

// Returns ids in map order. The expected lists are written in ascending order and compare
// positions, not just contents.
std::vector<uint64_t> Ids(const DrmVmViewMap& map) {
   std::vector<uint64_t> ids;
   for (const auto& entry : map) {
      ids.push_back(entry.first);
   }
   return ids;
}

TEST(DrmSnapshot, ViewsOfASmallCluster) {
   SmallCluster cluster;
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build();

   std::vector<uint64_t> vmIds;
   for (const auto& entry : algorithm->_rebalVms) {
      vmIds.push_back(entry.first);
   }
   EXPECT_EQ(vmIds, (std::vector<uint64_t>{10, 11, 12, 14, 15})); // the off VM has no view
   EXPECT_EQ(algorithm->_rebalHosts.size(), 2u);
   // Powered on and powering on count, the spare does not: 4 VMs over 2 hosts.
   EXPECT_FLOAT_EQ(algorithm->_avgVmsPerHost, 2.0f);

   ASSERT_NE(algorithm->_rootGroup, nullptr);
   EXPECT_EQ(algorithm->_rootGroup->GetId(), 100u);
   std::vector<uint64_t> rootChildren, poolChildren;
   for (const auto& child : algorithm->_rootGroup->_children) {
      rootChildren.push_back(child->GetId());
   }
   for (const auto& child : algorithm->_rebalGroups.at(101)->_children) {
      poolChildren.push_back(child->GetId());
   }
   // VMs and groups are mixed in one set ordered by id, so pool 101 comes after the VMs. VM 13 is
   // absent from the pool's list below.
   EXPECT_EQ(rootChildren, (std::vector<uint64_t>{12, 14, 15, 101}));
   EXPECT_EQ(poolChildren, (std::vector<uint64_t>{10, 11}));

   EXPECT_EQ(Ids(algorithm->FindHost(1)->_vms), (std::vector<uint64_t>{10, 11}));
   EXPECT_EQ(Ids(algorithm->FindHost(2)->_vms), (std::vector<uint64_t>{12, 15}));
   EXPECT_TRUE(algorithm->FindVm(14)->IsUnplacedPowerOn());
   EXPECT_EQ(algorithm->FindVm(14)->GetHostId(), kDrmNoId);

   const DrmClusterTotals& totals = algorithm->_clusterTotals;
   EXPECT_EQ(totals.totalCores, 16);
   EXPECT_EQ(totals.maxCoreMhz, 2500);
   EXPECT_EQ(totals.totalCpuCapacityMhz, 16000 + 20000);
   // The unplaced VM 14 adds no vCPUs here, while the spare does, giving 8. The powered-on VM
   // count below does the opposite: it takes in VM 14 and leaves out the spare.
   EXPECT_EQ(totals.totalVcpus, 2 + 4 + 1 + 1); // running and spare VMs
   EXPECT_EQ(algorithm->_totalCapacity[kDrmMem], 48000);
   EXPECT_EQ(algorithm->_poweredOnCapacity[kDrmCpu], 36000);
   EXPECT_EQ(algorithm->_poweredOnVmCount, 4);
   // The host figures 600 and 750 average to 675, and the added 1 keeps the result above zero even
   // without hosts.
   EXPECT_EQ(algorithm->_cpuShareMhz, (600 + 750) / 2 + 1);
   EXPECT_FLOAT_EQ(algorithm->_avgMigrationTime, 10.0f);
   EXPECT_FALSE(algorithm->_noHostStats);
   // This is the 19000 given as a statistic for host 2, not its capacity of 20000.
   EXPECT_EQ(algorithm->FindHost(2)->_avgUserAvail[kDrmCpu], 19000);
   EXPECT_EQ(algorithm->_hostMoveCounts.size(), 2u);

   // The unplaced power-on demands its faked active CPU: 100 % x 2 vCPUs x 36000 / 16.
   EXPECT_EQ(algorithm->FindVm(14)->_cpuActiveAdjusted, 2 * 2250);
   // Statistics reach the VM views and, through the ranges, the host sums.
   EXPECT_EQ(algorithm->FindVm(11)->_cpuActiveAdjusted, 3000);
   EXPECT_GT(algorithm->FindHost(1)->_cappedDemand[kDrmCpu], 0);
   EXPECT_EQ(algorithm->_goodness[kDrmCpu]->count, 2);
}

TEST(DrmSnapshot, HostRulesOfTheVmViews) {
   SmallCluster cluster;
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build();
   DrmRebalVm* c = algorithm->FindVm(12);
   FaultEntry fault;
   EXPECT_TRUE(c->CheckHost(*algorithm->FindHost(2), false, fault));
   EXPECT_FALSE(fault.fault);
   // VM 10 runs on host 1 and VM 12 refuses its company, so host 1 is ruled out. The fault names
   // the VM that asked first and the one in the way second.
   ASSERT_FALSE(c->CheckHost(*algorithm->FindHost(1), false, fault));
   ASSERT_TRUE(fault.fault);
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::RuleViolation);
   // The cast relies on a RuleViolation carrying a RuleInfoArgument. The type check just above has
   // to stay in front of it.
   auto* rule = static_cast<RuleInfoArgument*>(fault.argument.Get());
   EXPECT_EQ(rule->_ruleKind, 1);
   EXPECT_EQ(rule->_entityA, 12u);
   EXPECT_EQ(rule->_entityB, 10u);

   DrmRebalVm* a = algorithm->FindVm(10);
   // Vm() gives access to the underlying VM, and CheckHost reads it at the time of the call, so
   // this change takes effect without a new Build.
   a->Vm()._compatibleHosts = {1};
   EXPECT_FALSE(a->CheckHost(*algorithm->FindHost(2), false, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::LodarLumoIncompatible);
   // Host 2 is allowed again before the mode is changed. Otherwise the earlier fault could hide
   // the one for the disabled VM.
   a->Vm()._compatibleHosts = {1, 2};
   a->Vm()._mode = 0;
   EXPECT_FALSE(a->CheckHost(*algorithm->FindHost(2), false, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::LodarDisabledOnVm);

   // A chosen destination moves the reported host; clearing it moves it back.
   DrmRebalVm* b = algorithm->FindVm(11);
   // The destination only overlays the source host, which is kept. That is why clearing it brings
   // GetHostId back to 1.
   b->SetDestination(2);
   EXPECT_TRUE(b->IsMoved());
   EXPECT_EQ(b->GetHostId(), 2u);
   b->SetDestination(kDrmNoId);
   EXPECT_FALSE(b->IsMoved());
   EXPECT_EQ(b->GetHostId(), 1u);
}

// A negative option is a fixed limit given by its size, so -3 means 3. A positive one depends on
// the migration time: 8 gives 60 at a time of 10.0 and 8 at 1.5. The smallest 32-bit number has no
// positive counterpart and must end at INT32_MAX instead of overflowing.
TEST(DrmRebalanceAlgorithm, MoveLimitFromMigrationTimes) {
   const struct {
      const char* option;
      double lumoTime;
      int32_t want;
   } cases[] = {{"-3", 10.0, 3}, {"8", 10.0, 60}, {"8", 1.5, 8}, {"-2147483648", 10.0, INT32_MAX}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.option);
      AlgoCluster cluster;
      // Set before Build, because the limit is worked out while the algorithm object is built.
      ASSERT_EQ(cluster.Options().SetOption("MaxMovesPerHost", c.option), 0);
      cluster.AddHost(1, 2000, 16000);
      cluster.AddVm(10, kDrmPoweredOn, 1, nullptr)->_lumoTimes[2] = c.lumoTime;
      cluster.AddVmStats(10, 100, 100);
      EXPECT_EQ(cluster.Build(false)->_maxMovesPerHost, c.want);
   }
}

TEST(DrmRebalanceAlgorithm, StablePeriodPercentileStaysWithinTheSamples) {
   // A threshold above 5 makes the percentile negative, which as an unsigned index reads far
   // past the samples; the address sanitizer sees such a read.
   for (int32_t threshold : {3, 5, 0, -4, 9, 2147483647}) {
      SCOPED_TRACE(threshold);
      AlgoCluster cluster;
      // The threshold belongs to the domain and has to be in place before Build reads it. The
      // values run from ordinary ones to a negative one and the largest int.
      cluster.domain->_threshold = threshold;
      cluster.AddHost(1, 2000, 16000);
      // Eleven VMs supply the samples. None has statistics, so the percentile is 0 at every
      // threshold and the test turns on which index is read.
      for (uint64_t id = 10; id < 21; ++id) {
         cluster.AddVm(id, kDrmPoweringOn, 1, nullptr);
      }
      Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
      EXPECT_FLOAT_EQ(algorithm->_stablePeriodPercentile[kDrmCpu], 0.0f);
   }
}

// With no hosts there are 0 cores and 0 MHz. The share figure falls back to its added 1, and both
// the estimated demand of the unplaced VM and the average VMs per host must be 0 rather than the
// result of a division by zero.
TEST(DrmRebalanceAlgorithm, EmptyDomainDividesByNothing) {
   AlgoCluster cluster;
   cluster.AddVm(14, kDrmPoweringOn, kDrmNoId, nullptr);
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build();
   EXPECT_EQ(algorithm->_cpuShareMhz, 1);
   EXPECT_EQ(algorithm->FindVm(14)->_cpuActiveAdjusted, 0);
   EXPECT_FLOAT_EQ(algorithm->_avgVmsPerHost, 0.0f);
}

TEST(DrmRebalanceAlgorithm, CopySharesNothingItChanges) {
   SmallCluster cluster;
   // Proactive views refer to their algorithm; the copy's must refer to the copy.
   cluster.domain->_proactiveLodarEnabled = true;
   Ref<DrmRebalanceAlgorithm> original = cluster.Build();
   ASSERT_EQ(original->FindVm(10)->_algorithm, original.Get());
   // One affinity group of VMs 10 and 11.
   Ref<DrmAffinGroupInfo> group(new DrmAffinGroupInfo());
   // Both VMs join the same group object, so the copy must create one new group for the two and
   // not one for each.
   original->FindVm(10)->MoveToAffinityGroup(group);
   original->FindVm(11)->MoveToAffinityGroup(group);
   Ref<DrmRecommendation> first(new DrmRecommendation(3, 7));
   Ref<DrmRecommendation> second(new DrmRecommendation(3, 7));
   // Makes the second recommendation depend on the first, a link that a shallow copy would leave
   // pointing at the original's object.
   AddPrerequisite(second.Get(), first.Get());
   original->_recommendations = {first, second};
   AddFault(original->_faults, 11, 10, 1, {new DrmFault(DrmFaultType::InvalidState), nullptr});

   Ref<DrmRebalanceAlgorithm> copy = original->Clone();
   // With the local Refs dropped, the checks below do not rest on references held by the test
   // itself.
   first = nullptr;
   second = nullptr;

   // Group copy: one for both VMs, holding the copies' views.
   DrmRebalVm* a = copy->FindVm(10);
   DrmRebalVm* b = copy->FindVm(11);
   ASSERT_NE(a, original->FindVm(10));
   ASSERT_TRUE(a->_affinityGroup);
   EXPECT_EQ(a->_affinityGroup.Get(), b->_affinityGroup.Get());
   EXPECT_NE(a->_affinityGroup.Get(), group.Get());
   EXPECT_EQ(a->_affinityGroup->_members, (DrmVmViewSet{a, b}));
   // A view's own _members is separate from its group's. It holds just the view itself and has to
   // name the copied view, not the source's.
   EXPECT_EQ(a->_members, (DrmVmViewSet{a}));
   // Host views hold the copies' VM views.
   EXPECT_EQ(copy->FindHost(1)->_vms.at(10).Get(), a);
   // The recommendation graph is rebuilt between the copies.
   ASSERT_EQ(copy->_recommendations.size(), 2u);
   const DrmRecommendation* copiedSecond = copy->_recommendations.back().Get();
   ASSERT_EQ(copiedSecond->_prerequisites.size(), 1u);
   EXPECT_EQ(copiedSecond->_prerequisites.begin()->Get(), copy->_recommendations.front().Get());
   EXPECT_NE(copy->_recommendations.front().Get(), original->_recommendations.front().Get());
   EXPECT_EQ(copy->_lock.Get(), original->_lock.Get());
   // The lock and the group views are the same objects in both. A write to a group view through
   // the copy is therefore seen by the original, unlike the changes made below.
   EXPECT_EQ(copy->_rebalGroups.at(101).Get(), original->_rebalGroups.at(101).Get());

   // Mutate the copy everywhere; the original keeps its state.
   const int32_t cpuBefore = original->FindHost(1)->_cappedDemand[kDrmCpu];
   const float deviationBefore = original->_goodness[kDrmCpu]->GetImbalance();
   // Moves VM 10 in the copy in three steps: off host 1, onto host 2, then the destination. The
   // host views and the VM view are separate records, so each has to be changed.
   copy->FindHost(1)->RemoveVm(a, true);
   copy->FindHost(2)->AddVm(a, true, true);
   a->SetDestination(2);
   // Acts on the copied group. The original group is checked for its two members further down.
   b->_affinityGroup->RemoveMember(b, true);
   copy->_goodness[kDrmCpu]->ApplyChange({0.5f, 0.1f, 0.2f, 0.9f, 1, 2});
   copy->_faults.clear();
   copy->_recommendations.clear();
   copy->_hostMoveCounts[1].first = 9;
   copy->_poweredOnCapacity[kDrmCpu] = 0;

   EXPECT_EQ(Ids(original->FindHost(1)->_vms), (std::vector<uint64_t>{10, 11}));
   EXPECT_EQ(Ids(original->FindHost(2)->_vms), (std::vector<uint64_t>{12, 15}));
   EXPECT_EQ(original->FindHost(1)->_cappedDemand[kDrmCpu], cpuBefore);
   EXPECT_FALSE(original->FindVm(10)->IsMoved());
   EXPECT_EQ(group->_members.size(), 2u);
   EXPECT_FLOAT_EQ(original->_goodness[kDrmCpu]->GetImbalance(), deviationBefore);
   EXPECT_EQ(original->_faults.size(), 1u);
   EXPECT_EQ(original->_recommendations.size(), 2u);
   EXPECT_EQ(original->_hostMoveCounts[1].first, 0);
   EXPECT_EQ(original->_poweredOnCapacity[kDrmCpu], 36000);

   // The copy outlives its source without pointing into it.
   original = nullptr;
   EXPECT_EQ(copy->FindHost(2)->_vms.at(10).Get(), a);
   EXPECT_EQ(a->_algorithm, copy.Get());
   EXPECT_FALSE(a->UsesPrediction());
   // Whatever group VM 11 is in after the removal above, its members have to be the very views
   // that the copy's FindVm returns.
   for (DrmRebalVm* member : b->_affinityGroup->_members) {
      EXPECT_EQ(copy->FindVm(member->GetId()), member);
   }
}

TEST(DrmRebalanceAlgorithm, CopyIntoAnObjectKeepsViewsTheSourceLacks) {
   SmallCluster cluster;
   Ref<DrmRebalanceAlgorithm> target = cluster.Build();
   Ref<DrmRebalanceAlgorithm> source = target->Clone();
   // VM 15 is taken out of the source's VM map and of its host 2, so that the source stays
   // consistent in itself.
   source->_rebalVms.erase(15);
   source->FindHost(2)->_vms.erase(15);
   DrmRebalVm* kept = target->FindVm(15);
   target->CopyFrom(*source);
   // Comparing pointers shows that the target's view of VM 15 is the same object as before,
   // neither dropped nor replaced.
   EXPECT_EQ(target->FindVm(15), kept);
   EXPECT_NE(target->FindVm(12), source->FindVm(12));
   // Copying into itself keeps the maps.
   target->CopyFrom(*target);
   EXPECT_EQ(target->_rebalVms.size(), 5u);
   // The host must hold the same view that FindVm returns. Two different objects for VM 12 would
   // drift apart with the next change.
   EXPECT_EQ(target->FindHost(2)->_vms.at(12).Get(), target->FindVm(12));
}

} // namespace
