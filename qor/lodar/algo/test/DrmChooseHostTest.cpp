// Tests of the choice of the best host for a consumer.
#include "qor/lodar/algo/drmChooseHost.h"
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveEvaluation.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmSettingRange.h"
#include "qor/lodar/algo/drmStandbyHosts.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Host 1 busy, hosts 2 and 3 idle; VM 10 runs on host 1, VM 11 waits for a host.
struct ThreeHosts : AlgoCluster {
   // Built last in the constructor, so a test changes the running state through FindVm and
   // FindHost rather than through the cluster's input.
   Ref<DrmRebalanceAlgorithm> algorithm;

   ThreeHosts() {
      for (uint64_t h = 1; h <= 3; ++h) {
         AddHost(h, 2000, 16000);
      }
      AddHostStats(1, 12000, 12000);
      AddHostStats(2, 1000, 1000);
      AddHostStats(3, 3000, 3000);
      DrmGroup* root = AddGroup(100, nullptr);
      AddVm(10, kDrmPoweredOn, 1, root)->_compatibleHosts = {1, 2, 3};
      DrmVm* waiting = AddVm(11, kDrmPoweringOn, kDrmNoId, root);
      waiting->_compatibleHosts = {2, 3};
      // Without a current host VM 11 counts as an unplaced power-on, which the first test asserts
      // before choosing.
      waiting->_hostId = kDrmNoId;
      // VM 11 gets no samples here, so tests that need a demand for it write the value into its
      // ranges themselves.
      AddVmStats(10, 6000, 6000);
      algorithm = Build(true);
   }
};

TEST(DrmChooseHost, BestGainAmongAcceptableHosts) {
   ThreeHosts c;
   DrmRebalVm* vm = c.algorithm->FindVm(11);
   ASSERT_TRUE(vm->IsUnplacedPowerOn());
   // Range 2 carries the CPU value and range 8 that of the other resource, the pairing used in the
   // loop of the next test. A demand above zero makes the hosts differ in gain.
   GetRange(vm->_ranges, 2).value = 2000;
   GetRange(vm->_ranges, 8).value = 2000;
   DrmFaultMap faults;
   DrmMove move;
   // Of the four candidates, host 1 is not compatible and host 9 was never added, so the choice is
   // between 2 and 3. The unknown id must be passed over without a fault.
   ChooseBestHost(*c.algorithm, 11, *vm, {1, 2, 3, 9}, move, faults);
   ASSERT_TRUE(move.IsSet());
   EXPECT_EQ(move.reason, 11);
   // Starts far below a realistic gain, so a host is picked even when both gains are negative.
   float best = -1e30f;
   uint64_t bestHost = kDrmNoId;
   for (uint64_t h : {2, 3}) {
      DrmMove m;
      m.vm = vm;
      m.host = c.algorithm->FindHost(h);
      m.reason = 11;
      // Repeats the evaluation for each acceptable host outside ChooseBestHost. The inputs are the
      // same, so the gains can be compared for exact equality below.
      const float g = EvaluateMove(*c.algorithm, m);
      if (g > best) {
         best = g;
         bestHost = h;
      }
   }
   EXPECT_EQ(move.host->GetId(), bestHost);
   EXPECT_EQ(move.balanceImprove, best);
   // Host 1 is not among the VM's hosts; the fault stays out of the map on success.
   EXPECT_TRUE(faults.empty());

   // Only the refused host: its fault is handed back and no move is made.
   DrmMove none;
   ChooseBestHost(*c.algorithm, 11, *vm, {1}, none, faults);
   EXPECT_FALSE(none.IsSet());
   FaultEntry entry;
   // The map was empty before the second call, so this entry, keyed by reason 11, VM 11 and host
   // 1, must come from it.
   EXPECT_TRUE(GetFault(faults, 11, 11, 1, entry));
}

TEST(DrmChooseHost, NoDemandTakesTheFirstHostButNeverTheCurrentOne) {
   ThreeHosts c;
   DrmRebalVm* running = c.algorithm->FindVm(10);
   for (int32_t r : c.algorithm->_resources) {
      GetRange(running->_ranges, r == kDrmCpu ? 2 : 8).value = 0;
   }
   DrmFaultMap faults;
   DrmMove move;
   ChooseBestHost(*c.algorithm, 11, *running, {1, 2, 3}, move, faults);
   ASSERT_TRUE(move.IsSet());
   // Host 1 heads the candidate list but VM 10 already runs there, so with no demand to compare
   // the next one, host 2, wins.
   EXPECT_EQ(move.host->GetId(), 2u);

   // A VM whose automation is off may not move: it gets the unmovable fault.
   running->Vm()._mode = 0;
   DrmMove fixed;
   ChooseBestHost(*c.algorithm, 11, *running, {2, 3}, fixed, faults);
   EXPECT_FALSE(fixed.IsSet());
   FaultEntry entry;
   // The refusal concerns the VM and not a particular host, so it is filed once under kDrmNoId
   // instead of under 2 and 3.
   ASSERT_TRUE(GetFault(faults, 11, 10, kDrmNoId, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::LodarDisabledOnVm);
}

TEST(DrmChooseHost, PlacementRecommendationPowersTheHostAndFollowsItsEvacuation) {
   ThreeHosts c;
   DrmRebalVm* vm = c.algorithm->FindVm(11);
   DrmRebalHost* host = c.algorithm->FindHost(2);
   // State 5 makes the placement put a power action first; afterwards the host is in state 6,
   // which the last test uses for a host powering on.
   SetHostState(*c.algorithm, *host, 5);
   host->_host->_attr7 = 3;
   // An earlier recommendation moves VM 12 from host 2 to host 3. VM 12 is not in the cluster; the
   // ids in the action are enough to tie the evacuation to host 2.
   Ref<DrmRecommendation> evacuation(new DrmRecommendation(2, 10));
   Ref<DrmActionLumo> lumo(new DrmActionLumo(true));
   lumo->SetVmId(12);
   lumo->SetSourceHostId(2);
   lumo->SetDestinationHostId(3);
   evacuation->InsertAction(evacuation->_actions.end(), lumo);
   c.algorithm->_recommendations.push_back(evacuation);

   RecommendPlacement(*c.algorithm, *vm, 2, 4, true);
   ASSERT_EQ(c.algorithm->_recommendations.size(), 2u);
   const Ref<DrmRecommendation>& rec = c.algorithm->_recommendations.back();
   EXPECT_EQ(rec->_rating, 4);
   EXPECT_EQ(rec->_reason, 11);
   ASSERT_EQ(rec->_actions.size(), 2u);
   // The power action must come before the placement, since the VM cannot start on a host that is
   // still off.
   EXPECT_EQ(rec->_actions.front()->_type, kDrmActionPower);
   EXPECT_TRUE(rec->_actions.front()->_automatic);
   EXPECT_EQ(rec->_actions.back()->_type, kDrmActionInitPlace);
   EXPECT_EQ(DestinationInRecommendation(*rec, 11), 2u);
   EXPECT_EQ(rec->_prerequisites.count(evacuation), 1u);
   EXPECT_EQ(host->_hostState, 6);
   // The recommendation is also applied to the model: the VM's host id and the host's VM set
   // change together, so later choices see the host as occupied.
   EXPECT_EQ(vm->GetHostId(), 2u);
   EXPECT_EQ(host->_vms.count(11), 1u);

   // The FT choice keeps the first new recommendation only.
   RecommendPlacement(*c.algorithm, *c.algorithm->FindVm(10), 3, 1, false);
   // The 1 is the number of recommendations counted as old. Those at index 1 (VM 11 to host 2) and
   // index 2 (VM 10 to host 3) are new, so the first stays, the other is dropped and host 2 is
   // returned.
   EXPECT_EQ(ChooseFtHost(*c.algorithm, *vm, 1), 2u);
   ASSERT_EQ(c.algorithm->_recommendations.size(), 2u);
   EXPECT_EQ(c.algorithm->_recommendations.back(), rec);
}

TEST(DrmChooseHost, PoweringOnHostsAreTriedAsIfOn) {
   ThreeHosts c;
   DrmRebalVm* vm = c.algorithm->FindVm(11);
   GetRange(vm->_ranges, 2).value = 1000;
   DrmRebalHost* host = c.algorithm->FindHost(2);
   // Neither host is powering on yet, so there is no candidate even though both are compatible.
   EXPECT_EQ(ChooseHostAmongPoweringOn(*c.algorithm, 11, *vm, {2, 3}), kDrmNoId);
   SetHostState(*c.algorithm, *host, 6);
   // Read after the state change and before the call, so the two checks at the end show that
   // trying host 2 as if on is undone completely, in both state and capacity.
   const int32_t capacity = c.algorithm->_poweredOnCapacity[kDrmCpu];
   EXPECT_EQ(ChooseHostAmongPoweringOn(*c.algorithm, 11, *vm, {2, 3}), 2u);
   EXPECT_EQ(host->_hostState, 6);
   EXPECT_EQ(c.algorithm->_poweredOnCapacity[kDrmCpu], capacity);
}

} // namespace
