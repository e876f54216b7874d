// Tests of the shared placement routines.
#include "qor/lodar/algo/drmPlacementSupport.h"
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Builds a move of one VM between two hosts. The covering test depends on both the VM and the
// destination set here.
Ref<DrmActionLumo> Lumo(uint64_t vm, uint64_t from, uint64_t to) {
   Ref<DrmActionLumo> move(new DrmActionLumo(true));
   move->SetVmId(vm);
   move->SetSourceHostId(from);
   move->SetDestinationHostId(to);
   return move;
}

Ref<DrmActionInitPlace> Place(uint64_t vm, uint64_t host) {
   Ref<DrmActionInitPlace> place(new DrmActionInitPlace(true));
   place->_vmId = vm;
   place->_hostId = host;
   return place;
}

// Each action is inserted at the end, so the recommendation keeps the order of the list and its
// front action is the first one given.
Ref<DrmRecommendation> Rec(std::initializer_list<Ref<DrmActionBase>> actions) {
   Ref<DrmRecommendation> rec(new DrmRecommendation(1, 11));
   for (const auto& action : actions) {
      rec->InsertAction(rec->_actions.end(), action);
   }
   return rec;
}

TEST(DrmPlacementSupport, CheckDomainResults) {
   {
      // Only the hosts' total capacity is checked: no hosts, no capacity, passed through.
      AlgoCluster cluster;
      // The empty cluster gives 7 and records no fault, so a caller has to look at the result and
      // cannot rely on the fault map.
      DrmFaultMap faults;
      EXPECT_EQ(CheckDomain(*cluster.module, *cluster.domain, cluster.stats.Get(), faults, false,
                            false, false),
                7);
      EXPECT_TRUE(faults.empty());
   }
   {
      AlgoCluster cluster;
      cluster.AddHost(1, 2000, 16000);
      DrmFaultMap faults;
      EXPECT_EQ(CheckDomain(*cluster.module, *cluster.domain, cluster.stats.Get(), faults, false,
                            false, false),
                0);
      EXPECT_TRUE(faults.empty());
      // A host without statistics fails their preparation.
      EXPECT_EQ(CheckDomain(*cluster.module, *cluster.domain, cluster.stats.Get(), faults, true,
                            false, false),
                6);
      FaultEntry entry;
      // The fault concerns the cluster as a whole and is filed under reason 12 without a VM or
      // host.
      ASSERT_TRUE(GetFault(faults, 12, kDrmNoId, kDrmNoId, entry));
      EXPECT_EQ(entry.fault->GetType(), DrmFaultType::InvalidState);
   }
}

// Failing a group also fails the groups that depend on it. Its own VMs get
// UnableToPlaceAtomicVmGroup, and VM 12 in the dependent group gets
// UnableToPlacePrerequisiteGroup.
TEST(DrmPlacementSupport, FailingAGroupCancelsEachPowerOnOnce) {
   AlgoCluster cluster;
   cluster.AddHost(1, 2000, 16000);
   DrmVm* a = cluster.AddVm(10, kDrmPoweringOn, kDrmNoId, nullptr);
   DrmVm* b = cluster.AddVm(11, kDrmPoweringOn, kDrmNoId, nullptr);
   DrmVm* c = cluster.AddVm(12, kDrmPoweringOn, kDrmNoId, nullptr);
   Ref<DrmRebalanceAlgorithm> algorithm = cluster.Build(false);
   // VM 11's view is off already: neither its view nor the VM are touched again.
   algorithm->FindVm(11)->_state = kDrmPoweredOff;

   Ref<DrmInitPlaceGroup> group(new DrmInitPlaceGroup());
   group->AddVm(new DrmInitPlaceVm(a));
   group->AddVm(new DrmInitPlaceVm(b));
   Ref<DrmInitPlaceGroup> dependent(new DrmInitPlaceGroup());
   dependent->AddVm(new DrmInitPlaceVm(c));
   // This link is how FailGroup, called with the first group alone, reaches VM 12.
   dependent->AddPrerequisite(group.Get());

   DrmFaultMap faults;
   FailGroup(algorithm.Get(), *group, faults);
   EXPECT_EQ(a->_powerState, kDrmPoweredOff);
   // The VM keeps its power state because its view was already off, and the same skip explains why
   // no fault is found for it below.
   EXPECT_EQ(b->_powerState, kDrmPoweringOn);
   EXPECT_EQ(c->_powerState, kDrmPoweredOff);
   FaultEntry entry;
   ASSERT_TRUE(GetFault(faults, 11, 10, kDrmNoId, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::UnableToPlaceAtomicVmGroup);
   EXPECT_EQ(FindVmFaults(faults, 11, 11), nullptr);
   ASSERT_TRUE(GetFault(faults, 11, 12, kDrmNoId, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::UnableToPlacePrerequisiteGroup);

   // Without an algorithm only the VM's own power state counts.
   DrmFaultMap again;
   // VM 10 was powered off by FailGroup and is passed over. VM 11 is still powering on, and with
   // no view to consult it is cancelled this time.
   CancelPowerOns(group->GetVms(), nullptr, new DrmFault(DrmFaultType::InvalidState), again);
   EXPECT_EQ(FindVmFaults(again, 11, 10), nullptr);
   EXPECT_EQ(b->_powerState, kDrmPoweredOff);

   DrmFaultMap order;
   // Unlike the cancelling calls, this records a fault for each VM whatever its state; by now the
   // three are powered off.
   FailAllGroups({group, dependent}, order);
   for (uint64_t id : {10, 11, 12}) {
      ASSERT_TRUE(GetFault(order, 11, id, kDrmNoId, entry));
      EXPECT_EQ(entry.fault->GetType(), DrmFaultType::LodarPlacementRequiresVmsInTopologicalOrder);
   }
}

// Placements are counted and moves are not: two placements and a move give 2, and a lone move
// gives 0. Three recommendations without any action give 1.
TEST(DrmPlacementSupport, CountPlacements) {
   EXPECT_EQ(CountPlacements({}), 0);
   EXPECT_EQ(CountPlacements({Rec({Place(10, 1), Place(11, 1), Lumo(12, 1, 2)})}), 2);
   EXPECT_EQ(CountPlacements({Rec({Lumo(12, 1, 2)})}), 0);
   EXPECT_EQ(CountPlacements({Rec({}), Rec({}), Rec({})}), 1);
}

TEST(DrmPlacementSupport, RecommendationCovered) {
   Ref<DrmRecommendation> a = Rec({Lumo(10, 1, 3), Place(11, 2)});
   Ref<DrmRecommendation> b = Rec({Lumo(10, 1, 2)});
   // A first argument of 0, a missing first recommendation and a second one without actions each
   // count as not covered.
   EXPECT_FALSE(RecommendationCovered(0, a.Get(), b.Get()));
   EXPECT_FALSE(RecommendationCovered(1, nullptr, b.Get()));
   EXPECT_FALSE(RecommendationCovered(1, a.Get(), Rec({}).Get()));
   // The move of VM 10 is covered by a's move of the same VM, whose destination it takes.
   EXPECT_TRUE(RecommendationCovered(1, a.Get(), b.Get()));
   // The cast relies on b having been built with a move as its only action.
   EXPECT_EQ(static_cast<DrmActionLumo*>(b->_actions.front().Get())->GetDestinationHostId(), 3u);

   EXPECT_TRUE(RecommendationCovered(1, a.Get(), Rec({Place(11, 2)}).Get()));
   // A placement is covered when VM and host both match, so VM 11 on host 3 is not covered by its
   // placement on host 2. For a move the same VM is enough, and a has no move of VM 12.
   EXPECT_FALSE(RecommendationCovered(1, a.Get(), Rec({Place(11, 3)}).Get()));
   EXPECT_FALSE(RecommendationCovered(1, a.Get(), Rec({Lumo(12, 1, 2)}).Get()));
}

} // namespace
