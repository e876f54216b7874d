// Tests of the placement faults, the standby shortfall and the power-on host order.
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>
#include <list>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// A missing entry fails the test without stopping it, so the fault may be null on the next line.
// The type returned in that case merely avoids following a null reference.
DrmFaultType TypeAt(const DrmFaultMap& map, int32_t reason, uint64_t vm, uint64_t host) {
   FaultEntry entry;
   EXPECT_TRUE(GetFault(map, reason, vm, host, entry));
   return entry.fault ? entry.fault->GetType() : DrmFaultType::InsufficientResources;
}

// The fault names the resource whose shortfall weighs more against its capacity. In the first row
// CPU lacks 500 with 1000 available and memory 1000 with 2000, half each, and memory wins the tie.
// In the second CPU lacks 1000 of 1000 and memory 500 of 2000, so CPU is named.
TEST(DrmPlacementFaults, StandbyShortfallNamesTheLargerShare) {
   const struct {
      int32_t cpuAvail, memAvail, cpuNeed, memNeed;
      bool fault;
      DrmFaultType type;
      // The requested figure is the shortfall, not the full need: a need of 2100 with 2000
      // available gives 100. A need equal to the capacity, as in the last row, is no fault.
      int64_t avail, requested;
   } cases[] = {
       {1000, 2000, 1500, 3000, true, DrmFaultType::InsufficientStandbyMemoryResource, 2000,
        1000}, // equal shares: memory
       {1000, 2000, 2000, 2500, true, DrmFaultType::InsufficientStandbyCpuResource, 1000, 1000},
       {1000, 2000, 1000, 2100, true, DrmFaultType::InsufficientStandbyMemoryResource, 2000, 100},
       {1000, 2000, 1000, 2000, false, DrmFaultType::InsufficientResources, 0, 0},
   };
   for (const auto& t : cases) {
      SCOPED_TRACE(t.cpuNeed);
      AlgoCluster cluster;
      cluster.module->_requiredCpuMhz = t.cpuNeed;
      cluster.module->_requiredMemMb = t.memNeed;
      Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
      // The cluster has no hosts, so the capacities are put in by hand after Build.
      algorithm->_poweredOnCapacity[kDrmCpu] = t.cpuAvail;
      algorithm->_poweredOnCapacity[kDrmMem] = t.memAvail;
      EXPECT_EQ(IsStandbyCapacitySufficient(*algorithm), !t.fault);
      Ref<DrmFault> fault;
      // This returns true when there is a fault, the opposite sense to the function checked above.
      // The assertion stops the case before a fault that was not set is read.
      ASSERT_EQ(CheckStandbyCapacity(*algorithm, fault), t.fault);
      if (t.fault) {
         EXPECT_EQ(fault->GetType(), t.type);
         EXPECT_EQ(fault->unreserved, t.avail);
         EXPECT_EQ(fault->requested, t.requested);
      }
   }
}

TEST(DrmPlacementFaults, StandbyFaultOnlyWithoutAClusterStandbyEntry) {
   AlgoCluster cluster;
   // Without hosts there is no capacity for the 5000 MHz, and the memory need of 0 cannot fall
   // short, so the fault has to be the CPU one.
   cluster.module->_requiredCpuMhz = 5000;
   cluster.module->_requiredMemMb = 0;
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   RecordStandbyCapacityFault(*algorithm, 11);
   EXPECT_EQ(TypeAt(algorithm->_faults, 11, kDrmNoId, kDrmNoId),
             DrmFaultType::InsufficientStandbyCpuResource);

   AlgoCluster second;
   second.module->_requiredCpuMhz = 5000;
   second.module->_requiredMemMb = 0;
   Ref<DrmRebalanceAlgorithm> other = second.Build(false);
   // An entry without VM and host under reason 4 already stands for the cluster, and it keeps
   // RecordStandbyCapacityFault from adding its own under reason 11.
   AddFault(other->_faults, 4, kDrmNoId, kDrmNoId,
            {Ref<DrmFault>(new DrmFault(DrmFaultType::InvalidState)), nullptr});
   RecordStandbyCapacityFault(*other, 11);
   EXPECT_EQ(FindVmFaults(other->_faults, 11, kDrmNoId), nullptr);
}

// Three VMs on host 1 cover the three outcomes: host 1 is a candidate of VM 10, it is not one of
// VM 11, and VM 12 has no candidates.
TEST(DrmPlacementFaults, VmFaults) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000);
   cluster.AddHost(2, 2000, 16000);
   DrmVm* onCandidate = cluster.AddVm(10, kDrmPoweredOn, 1, nullptr);
   DrmVm* elsewhere = cluster.AddVm(11, kDrmPoweredOn, 1, nullptr);
   cluster.AddVm(12, kDrmPoweredOn, 1, nullptr);
   onCandidate->_compatibleHosts = {1, 2};
   elsewhere->_compatibleHosts = {2};
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   DrmRebalVm* a = algorithm->FindVm(10);
   DrmRebalVm* b = algorithm->FindVm(11);
   DrmRebalVm* c = algorithm->FindVm(12);
   // Checks the starting point, since the faults expected below depend on these candidate sets.
   ASSERT_EQ(a->GetCandidateHosts(), (DrmIdSet{1, 2}));
   ASSERT_EQ(c->GetCandidateHosts(), DrmIdSet{});

   DrmFaultMap hostFaults;
   AddFault(hostFaults, 11, 10, 1,
            {Ref<DrmFault>(new DrmFault(DrmFaultType::InsufficientCpuResources)), nullptr});
   DrmFaultMap vmFaults;
   // VM 10 takes over the fault already recorded for it on host 1. The other two have none there
   // and get one made from their candidate sets, and all three are filed under host 1, where the
   // VMs run.
   RecordVmPlacementFault(*a, hostFaults, vmFaults);
   RecordVmPlacementFault(*b, hostFaults, vmFaults);
   RecordVmPlacementFault(*c, hostFaults, vmFaults);
   EXPECT_EQ(TypeAt(vmFaults, 11, 10, 1), DrmFaultType::InsufficientCpuResources);
   EXPECT_EQ(TypeAt(vmFaults, 11, 11, 1), DrmFaultType::LodarDisabledOnVm);
   EXPECT_EQ(TypeAt(vmFaults, 11, 12, 1), DrmFaultType::NoCompatibleHost);

   // A group's members: automation off gives LodarDisabledOnVm, on a rule violation.
   b->Vm()._mode = 0;
   Ref<DrmAffinGroupInfo> group(new DrmAffinGroupInfo());
   group->AddMember(a);
   group->AddMember(b);
   DrmFaultMap unmovable;
   RecordUnmovableFaults(6, *group, unmovable);
   FaultEntry rule;
   ASSERT_TRUE(GetFault(unmovable, 6, 10, kDrmNoId, rule));
   EXPECT_EQ(rule.fault->GetType(), DrmFaultType::RuleViolation);
   // The cast gives null for any other kind of argument, so it is asserted before its fields are
   // read. The violation names VM 10 alone and leaves the second entity unset.
   const auto* argument = dynamic_cast<const RuleInfoArgument*>(rule.argument.Get());
   ASSERT_NE(argument, nullptr);
   EXPECT_EQ(argument->_entityA, 10u);
   EXPECT_EQ(argument->_entityB, kDrmNoId);
   EXPECT_EQ(TypeAt(unmovable, 6, 11, kDrmNoId), DrmFaultType::LodarDisabledOnVm);
   // The overload for a single VM reports LodarDisabledOnVm for VM 12 although its _mode was not
   // changed here.
   RecordUnmovableFaults(6, *c, unmovable);
   EXPECT_EQ(TypeAt(unmovable, 6, 12, kDrmNoId), DrmFaultType::LodarDisabledOnVm);

   // Failover faults never replace an entry under the same reason.
   Ref<DrmInitPlaceGroup> placeGroup(new DrmInitPlaceGroup());
   placeGroup->AddVm(new DrmInitPlaceVm(&a->Vm()));
   placeGroup->AddVm(new DrmInitPlaceVm(&b->Vm()));
   // VM 10 gets a fault on host 2 beforehand. Although the failover fault would carry no host, the
   // existing entry under reason 11 is enough to suppress it, while VM 11 with no entry receives
   // one.
   AddFault(algorithm->_faults, 11, 10, 2,
            {Ref<DrmFault>(new DrmFault(DrmFaultType::InvalidState)), nullptr});
   RecordFailoverFaultsForGroups(*algorithm, 11, {placeGroup});
   EXPECT_EQ(FindVmFaults(algorithm->_faults, 11, 10)->size(), 1u);
   EXPECT_EQ(TypeAt(algorithm->_faults, 11, 10, 2), DrmFaultType::InvalidState);
   EXPECT_EQ(TypeAt(algorithm->_faults, 11, 11, kDrmNoId),
             DrmFaultType::InsufficientFailoverResources);

   Ref<DrmFault> noHost;
   // Passing false selects the hard-affinity form of the fault, which also carries the VM's name.
   MakeNoCompatibleHostFault(false, "vm-10", noHost);
   EXPECT_EQ(noHost->GetType(), DrmFaultType::NoCompatibleHardAffinityHost);
   EXPECT_EQ(*noHost->name, "vm-10");
}

// True means that a goes before b. CPU is compared first, memory settles a CPU difference within
// the tolerance, and the host attribute outranks both when it is in use.
TEST(DrmPlacementFaults, PowerOnOrderWithTolerance) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000);
   cluster.AddHost(2, 2000, 16000);
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   DrmRebalHost* a = algorithm->FindHost(1);
   DrmRebalHost* b = algorithm->FindHost(2);
   const struct {
      int32_t cpuA, cpuB, memA, memB, attrA, attrB;
      bool useAttr, oneFirst;
      // Of the tolerance rows, 1000 against 1040 is a 4 % difference and counts as equal, so
      // memory at 900 against 1000 decides. With 990 against 1000 memory is equal too and the
      // answer is false. In the attribute rows the wanted order goes against CPU size, which
      // proves that the attribute comes first.
      bool want;
   } cases[] = {
       {1000, 2000, 0, 0, 0, 0, false, false, true}, // smaller CPU first
       {2000, 1000, 0, 0, 0, 0, false, false, false},
       {1000, 1040, 900, 1000, 0, 0, false, false, true}, // within 5 %: memory decides
       {1000, 1040, 1000, 900, 0, 0, false, false, false},
       {1000, 1040, 990, 1000, 0, 0, false, false, false}, // memory too within tolerance
       {2000, 1000, 0, 0, 1, 2, true, true, true},         // attr 1 first
       {1000, 2000, 0, 0, 1, 2, true, false, false},
   };
   for (const auto& t : cases) {
      SCOPED_TRACE(testing::Message() << t.cpuA << " " << t.cpuB << " " << t.memA);
      a->_rawCapacity[kDrmCpu] = t.cpuA;
      b->_rawCapacity[kDrmCpu] = t.cpuB;
      a->_rawCapacity[kDrmMem] = t.memA;
      b->_rawCapacity[kDrmMem] = t.memB;
      a->_host->_attr7 = t.attrA;
      b->_host->_attr7 = t.attrB;
      // The 5 is the tolerance in percent, and CPU is the resource compared first.
      const PowerOnOrder order{kDrmCpu, t.useAttr, t.oneFirst, 5};
      EXPECT_EQ(ComparePowerOnOrder(order, a, b), t.want);
   }
   // A null first host is accepted and sorts before a real one.
   EXPECT_TRUE(ComparePowerOnOrder({}, nullptr, b));
}

// The power state decides: VM 11 is kDrmSpare on host 2, while the powered-on VM on host 1 does
// not count as a spare.
TEST(DrmPlacementFaults, SpareVmOnAHost) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000);
   cluster.AddHost(2, 2000, 16000);
   cluster.AddVm(10, kDrmPoweredOn, 1, nullptr);
   cluster.AddVm(11, kDrmSpare, 2, nullptr);
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   EXPECT_FALSE(HostHasSpareVm(*algorithm->FindHost(1)));
   EXPECT_TRUE(HostHasSpareVm(*algorithm->FindHost(2)));
}

} // namespace
