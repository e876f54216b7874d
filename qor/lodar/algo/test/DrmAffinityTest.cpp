// Tests of affinity groups and sets, cluster limits and the VM view's own figures.
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmClusterLimits.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Two equal hosts and a snapshot that is built on first use. All VMs a test needs must be added
// before its first View call, since later ones are not in the snapshot.
struct Views : AlgoCluster {
   Ref<DrmRebalanceAlgorithm> algorithm;
   Views() {
      AddHost(1, 2000, 16000);
      AddHost(2, 2000, 16000);
   }
   DrmVm* Vm(uint64_t id, uint64_t host, DrmIdSet candidates) {
      DrmVm* vm = AddVm(id, kDrmPoweredOn, host, nullptr);
      vm->_compatibleHosts = candidates;
      return vm;
   }
   DrmRebalVm* View(uint64_t id) {
      // The snapshot is built once and then reused, so all views a test takes belong to the same
      // algorithm object and can share groups.
      if (!algorithm) {
         algorithm = Build(false);
      }
      return algorithm->FindVm(id);
   }
};

TEST(DrmAffinGroupInfo, MergedSetsFollowTheMembers) {
   Views v;
   v.Vm(10, 1, {1, 2})->AddIncompatibleVm(30);
   v.Vm(11, 1, {2, 3});
   Ref<DrmAffinGroupInfo> group(new DrmAffinGroupInfo());
   group->AddMember(v.View(10));
   group->AddMember(v.View(11));
   // Adding a member twice has no effect: the count stays at 2, and the vCPUs are not counted
   // again.
   group->AddMember(v.View(11));
   EXPECT_EQ(group->GetVmCount(), 2);
   EXPECT_EQ(group->GetMemberIds(), (DrmIdSet{10, 11}));
   // Candidates are intersected, {1, 2} and {2, 3} giving {2}, while incompatible VMs are united,
   // so VM 10's entry applies to the whole group.
   EXPECT_EQ(group->GetCandidateHosts(), (DrmIdSet{2}));
   EXPECT_EQ(group->_incompatibleVms, (DrmIdSet{30}));
   EXPECT_EQ(group->GetId(), 10u);
   EXPECT_EQ(group->GetNumVcpus(), 4);
   EXPECT_EQ(group->GetHostId(), 1u);

   // Host 1 is outside the merged candidates.
   FaultEntry fault;
   EXPECT_FALSE(group->CheckHost(*v.algorithm->FindHost(1), false, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::LodarLumoIncompatible);

   // An intersection cannot be undone from its result, so the candidates have to be worked out
   // again from the remaining member. Host 1 then comes back.
   group->RemoveMember(v.View(11), true);
   EXPECT_EQ(group->GetCandidateHosts(), (DrmIdSet{1, 2}));
   EXPECT_EQ(group->GetMemberIds(), (DrmIdSet{10}));
}

TEST(DrmAffinSetInfo, FilterGroupsThatMayNotMove) {
   Views v;
   v.Vm(10, 1, {1, 2});
   v.Vm(11, 2, {1, 2});
   v.Vm(12, 2, {1, 2});
   Ref<DrmAffinGroupInfo> fixed(new DrmAffinGroupInfo());
   fixed->AddMember(v.View(10));
   Ref<DrmAffinGroupInfo> movable(new DrmAffinGroupInfo());
   movable->AddMember(v.View(11));
   movable->AddMember(v.View(12));
   // Only the VM is marked. The group counts as fixed through its member, which is why filtering
   // for host 1 returns true.
   v.View(10)->SetFixed(true);

   DrmAffinSetInfo set({fixed, movable});
   // The larger group first.
   EXPECT_EQ(set._groups.begin()->Get(), movable.Get());
   EXPECT_EQ(set.GetVmCount(), 3);
   EXPECT_EQ(set.GetHostId(), kDrmNoId); // members on two hosts
   EXPECT_TRUE(set.FilterGroups(1));
   EXPECT_EQ(set._groups.size(), 1u);
   EXPECT_EQ(set.GetMemberIds(), (DrmIdSet{11, 12}));
   // With the group on host 1 gone, the remaining members share host 2, so the set has a common
   // host again.
   EXPECT_EQ(set.GetHostId(), 2u);
   // A group already on the host is filtered too; it was not fixed.
   EXPECT_FALSE(set.FilterGroups(2));
   EXPECT_TRUE(set._groups.empty());

   // A fixed spare group is removed without making the result true.
   Views w;
   w.AddVm(20, kDrmSpare, 1, nullptr);
   // The spare VM is on host 1 and the filter is asked for host 2, so the group is dropped for
   // being fixed and not for being there already.
   Ref<DrmAffinGroupInfo> spare(new DrmAffinGroupInfo());
   spare->AddMember(w.View(20));
   spare->SetFixed(true);
   DrmAffinSetInfo spareSet({spare});
   EXPECT_FALSE(spareSet.FilterGroups(2));
   EXPECT_TRUE(spareSet._groups.empty());
}

TEST(DrmAffinGroupInfo, GroupToJoinOnAHost) {
   Views v;
   // The affinity is declared on VM 10 only. VM 11 has no group at first, so its presence on host
   // 2 alone gives VM 10 nothing to join.
   v.Vm(10, 1, {1, 2})->AddAffineVm(11);
   v.Vm(11, 2, {1, 2});
   v.Vm(12, 1, {1, 2});
   Ref<DrmAffinGroupInfo> own(new DrmAffinGroupInfo());
   v.View(10)->MoveToAffinityGroup(own);
   // Alone in its group and no affine VM with a group on host 2.
   EXPECT_FALSE(FindAffinityGroupOnHost(*v.View(10), *v.algorithm, 2));
   Ref<DrmAffinGroupInfo> other(new DrmAffinGroupInfo());
   v.View(11)->MoveToAffinityGroup(other);
   EXPECT_EQ(FindAffinityGroupOnHost(*v.View(10), *v.algorithm, 2).Get(), other.Get());
   // With company in its group and nothing on host 1 to join: a new group.
   v.View(12)->MoveToAffinityGroup(own);
   Ref<DrmAffinGroupInfo> fresh = FindAffinityGroupOnHost(*v.View(10), *v.algorithm, 1);
   ASSERT_TRUE(fresh);
   EXPECT_NE(fresh.Get(), own.Get());
   // The new group comes back empty. The caller still has to move the VM into it.
   EXPECT_EQ(fresh->GetVmCount(), 0);
}

TEST(ConsumerOrders, SizeThenId) {
   Views v;
   for (uint64_t id = 10; id < 15; ++id) {
      v.Vm(id, 1, {1});
   }
   Ref<DrmAffinGroupInfo> three(new DrmAffinGroupInfo());
   // The larger group gets the higher ids on purpose: ordering by id alone would put the group
   // with VM 10 first.
   for (uint64_t id : {12, 13, 14}) {
      three->AddMember(v.View(id));
   }
   Ref<DrmAffinGroupInfo> two(new DrmAffinGroupInfo());
   two->AddMember(v.View(10));
   two->AddMember(v.View(11));
   ConsumerSizeOrder order;
   EXPECT_TRUE(order(three.Get(), two.Get()));
   EXPECT_FALSE(order(two.Get(), three.Get()));
   // Two single VMs are of equal size, so the lower id decides. Without this tie-break, different
   // consumers of one size would count as equal in an ordered set.
   EXPECT_TRUE(order(v.View(10), v.View(11)));
}

TEST(DrmClusterTotals, CeilingsOnVcpusAndMemory) {
   Views v;
   DrmVm* vm = v.Vm(10, 1, {1});
   vm->_numVcpus = 1;
   DrmRebalVm* view = v.View(10);
   // Default totals impose no ceiling, and a passing check leaves the fault empty.
   DrmClusterTotals totals;
   FaultEntry fault;
   EXPECT_TRUE(CheckClusterLimits(totals, *view, fault));
   EXPECT_FALSE(fault.fault);

   // Ten percent of 768 cores is 76.8, cut to a maximum of 76. With 76 vCPUs in use one more makes
   // 77 and is refused, while from 75 it reaches exactly 76 and passes.
   totals.totalCores = 768;
   totals.maxVcpusPerClusterPct = 10;
   totals.totalVcpus = 76;
   ASSERT_FALSE(CheckClusterLimits(totals, *view, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::NumVirtualCpusExceedsLimit);
   EXPECT_EQ(fault.fault->maximum, 76);
   totals.totalVcpus = 75;
   EXPECT_TRUE(CheckClusterVcpuLimit(totals, *view, fault));

   // Zero percent means no overcommitment at all, not that the check is off: the sum may reach the
   // capacity of 10000 but not pass it.
   totals.maxClusterMemOvercommitPct = 0;
   totals.totalMemCapacityMb = 10000;
   totals.totalVmMemoryMb = 5904;
   EXPECT_TRUE(CheckClusterMemOvercommit(totals, *view, fault)); // 5904 + 4096 = 10000
   // One more megabyte gives 5905 + 4096 = 10001. The vCPU total is still 75, so the fault must
   // come from the memory check.
   totals.totalVmMemoryMb = 5904 + 1;
   ASSERT_FALSE(CheckClusterLimits(totals, *view, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::InsufficientResources);
   // A consumer without members adds no memory.
   Ref<DrmAffinGroupInfo> empty(new DrmAffinGroupInfo());
   totals.totalVmMemoryMb = 10000;
   EXPECT_TRUE(CheckClusterMemOvercommit(totals, *empty, fault));
}

TEST(DrmRebalVm, DemandFiguresAndTimes) {
   Views v;
   DrmVm* vm = v.AddVm(10, kDrmPoweringOn, kDrmNoId, nullptr);
   vm->_attr9 = 7;
   vm->_alloc._cpu.reservation = 300;
   vm->_alloc._cpu.reservationSet = true;
   DrmRebalVm* view = v.View(10);
   // A quarter of the gap is added to the first figure: 1000 + 25% of (3000 - 1000) = 1500, plus
   // the 7 from _attr9. When the second figure is smaller, the gap counts as zero and the first
   // stands at 3000.
   EXPECT_EQ(view->MemoryDemand(25, 1000, 3000), 7 + 1500);
   EXPECT_EQ(view->MemoryDemand(25, 3000, 1000), 7 + 3000);
   EXPECT_TRUE(view->IsUnplacedPowerOn());
   // No statistics were added for this VM, so its demand on the host is the reservation of 300.
   EXPECT_EQ(view->GetDemandOnHost(kDrmCpu, *v.algorithm->FindHost(1)), 300);

   view->_useAllowedHosts = true;
   // The preference is set on the VM after the view was built, and the view still sees it, so it
   // reads this field from the VM on each call.
   vm->_preferredHosts = {2};
   EXPECT_EQ(view->GetCandidateHosts(), (DrmIdSet{2}));
   view->RestrictToHost(1);
   EXPECT_EQ(view->GetCandidateHosts(), (DrmIdSet{1, 2}));

   // In the second case the down time is 2000 + 0.5 * 4096 = 4048, where 4096 is the second figure
   // of the sample added below. The first case must give -1 for both times, and not 0 + 0.5 * 4096
   // = 2048.
   const struct {
      double t0, t1, t2;
      float migration, down;
   } cases[] = {{0, 0.5, -1, -1, -1}, {2000, 0.5, 30, 30, 4048}};
   for (const auto& c : cases) {
      // A new cluster for each case is needed because a snapshot, once built, is kept.
      Views w;
      DrmVm* timed = w.Vm(20, 1, {1});
      timed->_lumoTimes[0] = c.t0;
      timed->_lumoTimes[1] = c.t1;
      timed->_lumoTimes[2] = c.t2;
      w.AddVmStats(20, 100, 100);
      Ref<DrmVmStats> stats;
      w.stats->GetOrCreateVmStats(20, stats);
      stats->AddSample(5, {1000000, 4096}, false);
      DrmRebalVm* timedView = w.View(20);
      EXPECT_EQ(timedView->_memShares2, 4096);
      EXPECT_FLOAT_EQ(timedView->GetMigrationTime(), c.migration);
      EXPECT_FLOAT_EQ(timedView->GetDownTime(), c.down);
   }
}

TEST(DrmSnapshot, WhichVmsGetAViewAndTheirAllowedHosts) {
   Views v;
   // Both powered-off VMs hold their reservation, but only the one with a host gets a view. A
   // reservation without a host has nowhere to be counted.
   DrmVm* noHost = v.AddVm(10, kDrmPoweredOff, kDrmNoId, nullptr);
   noHost->_holdsReservationWhenOff = true;
   DrmVm* agent = v.AddVm(11, kDrmPoweredOff, 1, nullptr);
   agent->_holdsReservationWhenOff = true;
   DrmVm* running = v.AddVm(12, kDrmPoweredOn, 1, nullptr);
   running->_preferredHosts = {1, 2};
   v.domain->_isInfraUpdateHaEnabled = true;
   v.domain->_allQuarantinedExceptMaint = {2};
   Ref<DrmRebalanceAlgorithm> algorithm = v.Build(false);
   EXPECT_FALSE(algorithm->FindVm(10));
   ASSERT_TRUE(algorithm->FindVm(11));
   EXPECT_EQ(algorithm->FindVm(11)->_cpuActiveAdjusted, 0); // fixed demand (0, 0)
   EXPECT_EQ(algorithm->_clusterTotals.totalVcpus, 2);      // the off agent VM is not running
   EXPECT_FLOAT_EQ(algorithm->_avgVmsPerHost, 1.0f);
   // Host 2 is quarantined, so it is taken out of the preferred {1, 2} and only host 1 remains
   // allowed.
   EXPECT_EQ(algorithm->FindVm(12)->_allowedHosts, (DrmIdSet{1}));
}

} // namespace
