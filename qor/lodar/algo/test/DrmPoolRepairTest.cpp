// Tests of the reservation check, the pool-tree repair and the capacity check.
#include "qor/lodar/algo/drmPoolRepair.h"

#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/test/DomainFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using namespace LodarTest;

// A domain over a root group, its hosts marked as having statistics.
struct Domain {
   // Ref members keep the domain and its root alive for the whole test, and the Refs that AddVm
   // and AddGroup return stay readable after a repair has changed them.
   Ref<DrmDomainConfig> config{new DrmDomainConfig()};
   Ref<DrmGroup> root = MakeGroup(1, 0, false);

   // The root is entered three ways, as _rootGroup, as an object and in _groups, because a group
   // is reachable by each of these routes. AddGroup does the last two for sub-groups and links
   // them to a parent instead.
   Domain() {
      config->_rootGroup = root;
      config->AddObject(root);
      config->_groups.insert(root);
   }
   // The host goes into _hosts and into _hostsWithStats. A test that needs a host without
   // statistics cannot use this helper.
   void AddHost(uint64_t id, int32_t cpu, int32_t mem) {
      Ref<DrmHost> host = MakeHost(id, cpu, mem);
      config->_hosts.insert(host);
      config->AddObject(host);
      config->_hostsWithStats.insert(host);
   }
   // The VM is registered with the domain and hung under its parent. Both steps matter: the repair
   // walks the tree, while GetVm looks in the domain.
   Ref<DrmVm> AddVm(DrmGroup* parent, uint64_t id, int32_t state, int32_t cpu, int32_t mem) {
      Ref<DrmVm> vm = MakeVm(id, state, cpu, mem);
      config->AddVm(vm);
      parent->AddChild(vm.Get());
      return vm;
   }
   // A limit of 0 stands for no limit: in the pool-tree table, a pool with limit 0 still reports a
   // usage of 3000.
   Ref<DrmGroup> AddGroup(DrmGroup* parent, uint64_t id, int32_t reservation, bool expandable,
                          int32_t limit = 0) {
      Ref<DrmGroup> group = MakeGroup(id, reservation, expandable, limit);
      config->AddObject(group);
      config->_groups.insert(group);
      parent->AddChild(group.Get());
      return group;
   }
};

// Resource 0 is CPU and 1 is memory, matching _alloc._cpu and _alloc._mem elsewhere in these
// tests.
int32_t Res(const DrmNode* node, int r) {
   return node->_alloc.Get(r).reservation;
}

// Runs once per resource with the limit on just one of them. The other reservation has to stay at
// 3000, which catches a mix-up of the two indexes.
TEST(FixMin, LowersReservationAboveARealLimit) {
   for (int r = 0; r < 2; ++r) {
      Ref<DrmVm> vm = MakeVm(5, kDrmPoweredOn, 3000, 3000);
      vm->_alloc.Get(r).limit = 2000;
      vm->_alloc.Get(r).limitSet = true;
      FixMin(vm.Get());
      EXPECT_EQ(Res(vm.Get(), r), 2000);
      EXPECT_EQ(Res(vm.Get(), 1 - r), 3000);
      // A limit of 100000000 does not count as a real one. The reservation of 200000000 lies above
      // it and is still left alone, although limitSet is true.
      vm->_alloc.Get(r).limit = 100000000;
      vm->_alloc.Get(r).reservation = 200000000;
      FixMin(vm.Get());
      EXPECT_EQ(Res(vm.Get(), r), 200000000);
   }
}

// Worked example: usage is 5000, of which VMs need 3000, and the capacity is 4000. The factor is
// (4000 - 3000) / (5000 - 3000) = 0.5. The child holds 1800 over a base of 1000, so it keeps 1000
// + 0.5 * 800 = 1400.
TEST(RepairRedGroup, ScalesChildGroupsTowardTheirBase) {
   Ref<DrmGroup> group = MakeGroup(1, 0, true);
   Ref<DrmGroup> child = MakeGroup(2, 1800, false);
   group->AddChild(child.Get());
   // The key is the child's id, and the pair holds its CPU and memory base, the part that scaling
   // may not take away.
   group->_childMinBase[2] = {1000, 1000};
   DrmUsage usage;
   usage.reservations[0] = 5000;
   usage.vmReservations[0] = 3000;
   EXPECT_TRUE(RepairRedGroup(group.Get(), 0, 4000, usage));
   EXPECT_EQ(Res(child.Get(), 0), 1000 + 400);
   // A child that was scaled down also becomes expandable, so it can still ask its parent for what
   // it lost.
   EXPECT_EQ(child->_alloc._cpu.expandable, 1);
   EXPECT_EQ(usage.reservations[0], 4000);
   // The repair ran for resource 0, so the memory reservation keeps its 1800.
   EXPECT_EQ(Res(child.Get(), 1), 1800);
}

TEST(RepairRedGroup, FactorInExtendedPrecision) {
   // (capacity - B) / (A - B) = 1 / 3: 0.333... of 300 truncates to 99, not 100.
   Ref<DrmGroup> group = MakeGroup(1, 0, true);
   // This child has no entry in _childMinBase, so its base counts as 0 and the whole 300 is
   // scaled.
   Ref<DrmGroup> child = MakeGroup(2, 300, false);
   group->AddChild(child.Get());
   DrmUsage usage;
   usage.reservations[0] = 3;
   usage.vmReservations[0] = 0;
   EXPECT_TRUE(RepairRedGroup(group.Get(), 0, 1, usage));
   EXPECT_EQ(Res(child.Get(), 0), 99);
}

// Scaling children cannot help when VMs alone need 1500 of 1000. The group's own reservation rises
// to 1500, and its limit of 1200 rises with it, since a limit below the reservation would
// contradict it.
TEST(RepairRedGroup, VmsAloneNeedMoreThanTheCapacity) {
   Ref<DrmGroup> parent = MakeGroup(9, 0, true);
   Ref<DrmGroup> group = MakeGroup(1, 1000, false, 1200);
   // The parent link is what makes this group raisable. The last check calls the repair on the
   // parent itself, which has none, and gets false.
   parent->AddChild(group.Get());
   DrmUsage usage;
   usage.reservations[1] = 2000;
   usage.vmReservations[1] = 1500;
   EXPECT_TRUE(RepairRedGroup(group.Get(), 1, 1000, usage));
   EXPECT_EQ(usage.reservations[1], 1500);
   EXPECT_EQ(Res(group.Get(), 1), 1500);
   EXPECT_EQ(group->_alloc._mem.limit, 1500);
   // The root cannot be raised: the repair fails there.
   DrmUsage rootUsage;
   rootUsage.vmReservations[1] = rootUsage.reservations[1] = 2000;
   EXPECT_FALSE(RepairRedGroup(parent.Get(), 1, 1000, rootUsage));
}

// The VMs need 800 + 700 = 1500 against a fixed pool reservation of 1000. The sub-pool's 200 is
// given up first, then the pool is raised to 1500. Powered-on VMs are not refused, so the fault
// map stays empty.
TEST(CheckAndFix, NonExpandableGroupOverItsReservationIsRaised) {
   Domain d;
   Ref<DrmGroup> pool = d.AddGroup(d.root.Get(), 2, 1000, false);
   Ref<DrmGroup> sub = d.AddGroup(pool.Get(), 3, 200, false);
   d.AddVm(pool.Get(), 10, kDrmPoweredOn, 800, 800);
   d.AddVm(pool.Get(), 11, kDrmPoweredOn, 700, 700);
   DrmUsage usage;
   DrmFaultMap faults;
   EXPECT_TRUE(CheckAndFix(d.root.Get(), usage, faults));
   EXPECT_EQ(Res(pool.Get(), 0), 1500);
   EXPECT_EQ(Res(pool.Get(), 1), 1500);
   // The sub-pool holds no VM, so nothing keeps its reservation above 0 once the VMs take all
   // there is.
   EXPECT_EQ(Res(sub.Get(), 0), 0);
   EXPECT_EQ(usage.reservations[0], 1500);
   EXPECT_EQ(usage.vmReservations[0], 1500);
   EXPECT_TRUE(faults.empty());
}

// Pool trees: a root holding one pool with two sub-pools, each with one powered-on VM.
TEST(CheckAndFix, TableOfPoolTrees) {
   // One row gives the pool's and sub-pools' settings, the VM reservations and the figures
   // expected after the repair. A wantLimit of 0 means the limit is not checked.
   struct Case {
      const char* name;
      int32_t poolRes;
      bool poolExp;
      int32_t poolLimit;
      int32_t subRes[2];
      bool subExp[2];
      int32_t vm[2];
      int32_t wantPool;
      int32_t wantSub[2];
      int32_t wantLimit;
      int32_t wantUsage;
   };
   // Trace of "sub-pools scaled to fit": two sub-pools of 1000 ask for 2000 in a pool of 1500, and
   // their VMs need 500 each. The factor is (1500 - 1000) / (2000 - 1000) = 0.5, so each keeps 500
   // + 0.5 * 500 = 750. In the last row the sub-pools rise from 0 to 400 and the limit from 500 to
   // 800, because the VMs alone need 800.
   const Case kCases[] = {
       {"fits",
        3000,
        false,
        0,
        {1000, 1000},
        {false, false},
        {500, 500},
        3000,
        {1000, 1000},
        0,
        3000},
       {"expandable pool grows",
        1000,
        true,
        0,
        {1000, 1000},
        {false, false},
        {500, 500},
        1000,
        {1000, 1000},
        0,
        2000},
       {"sub-pools scaled to fit",
        1500,
        false,
        0,
        {1000, 1000},
        {false, false},
        {500, 500},
        1500,
        {750, 750},
        0,
        1500},
       {"limit scales expandable pool",
        0,
        true,
        1500,
        {1000, 1000},
        {false, false},
        {500, 500},
        0,
        {750, 750},
        1500,
        1500},
       {"vms need more: reservations dropped, pool raised",
        500,
        false,
        0,
        {1000, 1000},
        {false, false},
        {400, 400},
        800,
        {400, 400},
        0,
        800},
       {"expandable sub-pools count their VMs",
        3000,
        false,
        0,
        {100, 100},
        {true, true},
        {500, 600},
        3000,
        {100, 100},
        0,
        3000},
       {"vms over limit: limit raised",
        0,
        true,
        500,
        {0, 0},
        {true, true},
        {400, 400},
        0,
        {400, 400},
        800,
        800},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      // The repair writes into the groups, so each row builds its own domain.
      Domain d;
      Ref<DrmGroup> pool = d.AddGroup(d.root.Get(), 2, c.poolRes, c.poolExp, c.poolLimit);
      Ref<DrmGroup> subs[2];
      for (int i = 0; i < 2; ++i) {
         subs[i] = d.AddGroup(pool.Get(), 3 + i, c.subRes[i], c.subExp[i]);
         // CPU and memory get the same figure, which is why one wantUsage serves for both
         // resources at the end.
         d.AddVm(subs[i].Get(), 10 + i, kDrmPoweredOn, c.vm[i], c.vm[i]);
      }
      DrmUsage usage;
      DrmFaultMap faults;
      EXPECT_TRUE(CheckAndFix(d.root.Get(), usage, faults));
      EXPECT_EQ(Res(pool.Get(), 0), c.wantPool);
      for (int i = 0; i < 2; ++i) {
         EXPECT_EQ(Res(subs[i].Get(), 0), c.wantSub[i]) << i;
      }
      if (c.wantLimit != 0) {
         EXPECT_EQ(pool->_alloc._cpu.limit, c.wantLimit);
      }
      // Usage is what the pool asks of the root, not the sum below it. In "fits" the sub-pools
      // take 2000, but the fixed pool still counts with its full 3000.
      EXPECT_EQ(usage.reservations[0], c.wantUsage);
      EXPECT_EQ(usage.reservations[1], c.wantUsage);
   }
}

// The pool of 1000 is asked for 400 + 500 + 300 = 1200. VM 11 comes first and is refused, which
// leaves 700. That fits, so VM 12 goes on powering on.
TEST(RemovePoweringOnVms, RefusesInListOrderWithTheUnreservedAmount) {
   Domain d;
   Ref<DrmGroup> pool = d.AddGroup(d.root.Get(), 2, 1000, false);
   d.AddVm(pool.Get(), 10, kDrmPoweredOn, 400, 0);
   Ref<DrmVm> first = d.AddVm(pool.Get(), 11, kDrmPoweringOn, 500, 0);
   Ref<DrmVm> second = d.AddVm(pool.Get(), 12, kDrmPoweringOn, 300, 0);
   DrmUsage usage;
   DrmFaultMap faults;
   EXPECT_TRUE(CheckAndFix(d.root.Get(), usage, faults));
   EXPECT_EQ(first->_powerState, kDrmPoweredOff);
   EXPECT_EQ(second->_powerState, kDrmPoweringOn);
   // The figure is 1000 and not 700, because a pool that is not expandable counts with its whole
   // reservation.
   EXPECT_EQ(usage.reservations[0], 1000);
   FaultEntry entry;
   // The fault is filed under the power-on reason and the VM's id, with no host, as the refusal
   // concerns the pool.
   ASSERT_TRUE(GetFault(faults, kDrmReasonPowerOnVm, 11, kDrmNoId, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::InsufficientCpuResources);
   // The unreserved amount is taken with the VM already out: 1000 - 700 = 300, too little for the
   // 500 requested.
   EXPECT_EQ(entry.fault->unreserved, 1000 - 700);
   EXPECT_EQ(entry.fault->requested, 500);
   EXPECT_FALSE(GetFault(faults, kDrmReasonPowerOnVm, 12, kDrmNoId, entry));
}

// Refusing the VM would leave the sub-pool's demand at 2000, still over 1000. The VM must then
// keep its state and get no fault, and the call returns false.
TEST(RemovePoweringOnVms, VmWhoseRemovalDoesNotHelpStays) {
   Domain d;
   Ref<DrmGroup> pool = d.AddGroup(d.root.Get(), 2, 1000, false);
   // The expandable sub-pool's own reservation of 2000 dominates its VM.
   Ref<DrmGroup> sub = d.AddGroup(pool.Get(), 3, 2000, true);
   Ref<DrmVm> vm = d.AddVm(sub.Get(), 10, kDrmPoweringOn, 500, 0);
   DrmUsage usage;
   // RemovePoweringOnVms is called directly here, so the usage and the list of candidates are
   // filled in by hand. In the test above CheckAndFix collects them.
   usage.reservations[0] = 2000;
   usage.poweringOnVms.push_back(vm);
   DrmFaultMap faults;
   const int32_t cap[5] = {1000, 100000000, 0, 0, 0};
   EXPECT_FALSE(RemovePoweringOnVms(pool.Get(), cap, usage, faults));
   EXPECT_EQ(vm->_powerState, kDrmPoweringOn);
   EXPECT_TRUE(faults.empty());
}

// Covers a domain without hosts, then one whose only host has memory but 0 CPU. Lacking one
// resource is enough for kDrmNoCapacity, whatever the second argument is. The root must not pick
// up a reservation or limit of 0 on the way.
TEST(CheckCapacity, NoCapacityLeavesTheRootAlone) {
   Domain d;
   DrmFaultMap faults;
   EXPECT_EQ(d.config->CheckDomain(false, true, faults), kDrmNoCapacity);
   EXPECT_EQ(d.config->CheckDomain(false, false, faults), kDrmNoCapacity);
   d.AddHost(100, 0, 4096);
   EXPECT_EQ(d.config->CheckDomain(false, true, faults), kDrmNoCapacity);
   EXPECT_EQ(Res(d.root.Get(), 0), 0);
   EXPECT_FALSE(d.root->_alloc._cpu.limitSet);
}

// Demand equal to capacity, 2000 and 4096, still passes, so the comparison must not be strict. The
// check also writes the host capacity into the root, as its reservation and its limit.
TEST(CheckCapacity, ExactFitPasses) {
   Domain d;
   d.AddHost(100, 2000, 4096);
   d.AddVm(d.root.Get(), 10, kDrmPoweredOn, 2000, 4096);
   DrmFaultMap faults;
   EXPECT_EQ(d.config->CheckDomain(false, true, faults), kDrmDomainOk);
   EXPECT_EQ(Res(d.root.Get(), 0), 2000);
   EXPECT_EQ(d.root->_alloc._mem.limit, 4096);
   // The per-child base figures are working data of the repair. None may stay behind on the root,
   // or a later check would scale from old values.
   EXPECT_TRUE(d.root->_childMinBase.empty());
   EXPECT_EQ(d.config->CheckDomain(false, false, faults), kDrmDomainOk);
}

// Demand is 1000 + 1500 + 1500 + 500 = 4500 on 3000 MHz. Refusing VM 11 brings it down to exactly
// 3000, so VMs 12 and 13 go ahead.
TEST(CheckCapacity, PoweringOnVmsRefusedUntilTheRatioFits) {
   Domain d;
   d.AddHost(100, 3000, 8192);
   d.AddVm(d.root.Get(), 10, kDrmPoweredOn, 1000, 1024);
   Ref<DrmVm> a = d.AddVm(d.root.Get(), 11, kDrmPoweringOn, 1500, 1024);
   Ref<DrmVm> b = d.AddVm(d.root.Get(), 12, kDrmPoweringOn, 1500, 1024);
   Ref<DrmVm> c = d.AddVm(d.root.Get(), 13, kDrmPoweringOn, 500, 1024);
   DrmFaultMap faults;
   EXPECT_EQ(d.config->CheckDomain(false, true, faults), kDrmDomainOk);
   EXPECT_EQ(a->_powerState, kDrmPoweredOff);
   EXPECT_EQ(b->_powerState, kDrmPoweringOn);
   EXPECT_EQ(c->_powerState, kDrmPoweringOn);
   FaultEntry entry;
   ASSERT_TRUE(GetFault(faults, kDrmReasonPowerOnVm, 11, kDrmNoId, entry));
   // After the refusal the other VMs reserve the whole 3000, so nothing is left to offer VM 11.
   EXPECT_EQ(entry.fault->unreserved, 0);
   EXPECT_EQ(CountFaults(faults, kDrmReasonInvalid), 1u);
}

// Two running VMs need 1600 of 1000. There is no power-on to refuse and no spare to drop, so the
// check reports the excess and files no fault against either VM.
TEST(CheckCapacity, PoweredOnVmsOverCapacity) {
   Domain d;
   d.AddHost(100, 1000, 8192);
   d.AddVm(d.root.Get(), 10, kDrmPoweredOn, 800, 0);
   d.AddVm(d.root.Get(), 11, kDrmPoweredOn, 800, 0);
   DrmFaultMap faults;
   EXPECT_EQ(d.config->CheckDomain(false, true, faults), kDrmCapacityExceeded);
   EXPECT_TRUE(faults.empty());
}

// Demand is 800 + 0 + 800 + 100 = 1700 on 1000. Dropping the idle spare would free nothing, so it
// stays. Dropping VM 12 brings the demand to 900, and the spare of 100 can stay too.
TEST(CheckCapacity, SpareVmsDroppedUntilItFits) {
   Domain d;
   d.AddHost(100, 1000, 8192);
   d.AddVm(d.root.Get(), 10, kDrmPoweredOn, 800, 0);
   Ref<DrmVm> idle = d.AddVm(d.root.Get(), 11, kDrmSpare, 0, 0);
   Ref<DrmVm> spare = d.AddVm(d.root.Get(), 12, kDrmSpare, 800, 0);
   Ref<DrmVm> kept = d.AddVm(d.root.Get(), 13, kDrmSpare, 100, 0);
   // The spare list is filled by hand; the AddVm helper above writes only to the domain's objects
   // and the tree.
   d.config->_spareVms = {idle, spare, kept};
   DrmFaultMap faults;
   EXPECT_EQ(d.config->CheckDomain(false, true, faults), kDrmDomainOk);
   EXPECT_EQ(d.config->GetVm(12), nullptr);
   EXPECT_NE(d.config->GetVm(13), nullptr);
   EXPECT_EQ(d.config->_spareVms.size(), 2u);
   // A dropped spare has to leave three places: the domain's lookup, the spare list and the root's
   // children, which go from four to three.
   EXPECT_EQ(d.root->_children.size(), 3u);
}

} // namespace
