// Tests of host states, power-on actions and power-on proposals.
#include "qor/lodar/algo/drmStandbyHosts.h"
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Host 1 on; hosts 2.. in standby with the given CPU capacities and power level 2.
struct StandbyCluster : AlgoCluster {
   Ref<DrmRebalanceAlgorithm> algorithm;

   explicit StandbyCluster(std::vector<int32_t> standbyCpu, int32_t level = 2) {
      AddHost(1, 2000, 16000);
      for (size_t i = 0; i < standbyCpu.size(); ++i) {
         // The level goes on the inventory host before Build, whereas the state and capacities
         // below are set on the algorithm's own host object after it.
         AddHost(2 + i, 2000, 16000)->_attr7 = level;
      }
      algorithm = Build(false);
      for (size_t i = 0; i < standbyCpu.size(); ++i) {
         DrmRebalHost* host = algorithm->FindHost(2 + i);
         // The state is written directly, not through SetHostState, so the powered-on totals do
         // not follow. They are set by hand below to 16000, which leaves the standby hosts out.
         host->_hostState = 5;
         host->_reservationCapacity[kDrmCpu] = host->_rawCapacity[kDrmCpu] = standbyCpu[i];
         // Memory is the same on every standby host, so differences between them come from CPU
         // alone.
         host->_reservationCapacity[kDrmMem] = host->_rawCapacity[kDrmMem] = 1000;
      }
      algorithm->_poweredOnCapacity[kDrmCpu] = 16000;
      algorithm->_poweredOnCapacity[kDrmMem] = 16000;
   }
};

TEST(DrmStandbyHosts, StateKeepsPoweredOnCapacityInStep) {
   StandbyCluster c({4000});
   DrmRebalHost& host = *c.algorithm->FindHost(2);
   // Leaving state 5 adds the host's capacity at once: 16000 + 4000 = 20000. Going from 6 to 1
   // must not add it a second time, and returning to 5 takes it off again.
   SetHostState(*c.algorithm, host, 6);
   EXPECT_EQ(c.algorithm->_poweredOnCapacity[kDrmCpu], 20000);
   SetHostState(*c.algorithm, host, 1);
   EXPECT_EQ(c.algorithm->_poweredOnCapacity[kDrmCpu], 20000);
   SetHostState(*c.algorithm, host, 5);
   EXPECT_EQ(c.algorithm->_poweredOnCapacity[kDrmCpu], 16000);
}

TEST(DrmStandbyHosts, PowerOnActionByHostState) {
   StandbyCluster c({4000, 4000});
   // Making the action also moves the host from state 5 to 6. That is why the second call for the
   // same host returns an action with state 1, and why the order of the two calls matters.
   Ref<DrmActionPower> fromStandby = MakeHostPowerOnAction(*c.algorithm, 2);
   ASSERT_TRUE(fromStandby);
   EXPECT_TRUE(fromStandby->_powerOn);
   EXPECT_TRUE(fromStandby->_automatic);
   EXPECT_EQ(fromStandby->_state, 0);
   EXPECT_EQ(c.algorithm->FindHost(2)->_hostState, 6);

   Ref<DrmActionPower> underWay = MakeHostPowerOnAction(*c.algorithm, 2);
   ASSERT_TRUE(underWay);
   EXPECT_EQ(underWay->_state, 1);
   EXPECT_EQ(c.algorithm->FindHost(2)->_hostState, 6);
   // Host 1 is already on, so there is nothing to power on and the result is null.
   EXPECT_FALSE(MakeHostPowerOnAction(*c.algorithm, 1));
}

TEST(DrmStandbyHosts, NoCandidateRecordsTheStandbyFault) {
   // The shortfall is 18000 - 16000 = 2000, which the 4000 of host 2 would cover. Power level 0 is
   // what keeps it from being a candidate.
   StandbyCluster c({4000}, 0);
   c.module->_requiredCpuMhz = 18000;
   c.module->_requiredMemMb = 0;
   // Starting from true proves that the call clears the flag rather than leaving it alone.
   bool proposed = true;
   EXPECT_FALSE(ProposeHostPowerOns(*c.algorithm, 11, false, proposed));
   EXPECT_FALSE(proposed);
   FaultEntry entry;
   // The fault concerns the cluster, so it is filed without a VM or host id, under the reason 11
   // given to the call.
   ASSERT_TRUE(GetFault(c.algorithm->_faults, 11, kDrmNoId, kDrmNoId, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::InsufficientStandbyCpuResource);
}

TEST(DrmStandbyHosts, TheHostThatCoversTheShortfallIsProposedAlone) {
   // Needs 5000 more: only the 6000 MHz host, last in the order, covers it.
   StandbyCluster c({6000, 2000});
   c.module->_requiredCpuMhz = 21000;
   c.module->_requiredMemMb = 0;
   bool proposed = false;
   // True means the requirement is now met: 16000 + 6000 = 22000, against 21000 needed.
   EXPECT_TRUE(ProposeHostPowerOns(*c.algorithm, 11, false, proposed));
   EXPECT_TRUE(proposed);
   ASSERT_EQ(c.algorithm->_recommendations.size(), 1u);
   const Ref<DrmRecommendation>& rec = c.algorithm->_recommendations.front();
   EXPECT_EQ(rec->_rating, 5);
   EXPECT_EQ(rec->_reason, 7);
   EXPECT_EQ(c.algorithm->FindHost(2)->_hostState, 6);
   // The 2000 host would still leave 3000 missing, so it has to stay in standby.
   EXPECT_EQ(c.algorithm->FindHost(3)->_hostState, 5);
}

TEST(DrmStandbyHosts, OneRecommendationCarriesEveryPowerOn) {
   // Neither host covers 7000 alone: both are proposed, the smaller in the first
   // recommendation's actions.
   StandbyCluster c({4000, 4500});
   // The shortfall is 23000 - 16000 = 7000, and the two hosts together give 8500. Only the 4500
   // host is counted when the call returns, so the total stands at 20500.
   c.module->_requiredCpuMhz = 23000;
   c.module->_requiredMemMb = 0;
   bool proposed = false;
   // The hosts inside the first recommendation stay in standby, so their capacity is not
   // counted yet and the shortfall is still reported.
   EXPECT_FALSE(ProposeHostPowerOns(*c.algorithm, 11, true, proposed));
   // This flag is separate from the return value: something was proposed even though the
   // requirement is not yet met.
   EXPECT_TRUE(proposed);
   ASSERT_EQ(c.algorithm->_recommendations.size(), 1u);
   EXPECT_EQ(c.algorithm->_recommendations.front()->_actions.size(), 2u);
   EXPECT_EQ(c.algorithm->FindHost(3)->_hostState, 6); // the larger, proposed first
   EXPECT_EQ(c.algorithm->FindHost(2)->_hostState, 5); // inside the first recommendation
}

TEST(DrmStandbyHosts, HeapSortOrdersByCapacity) {
   // The capacities go to hosts 2 to 7 in this order, so the id loop below must grow with the
   // list.
   StandbyCluster c({5000, 1000, 4000, 3000, 2000, 6000});
   std::vector<Ref<DrmRebalHost>> hosts;
   for (uint64_t id = 2; id <= 7; ++id) {
      hosts.emplace_back(c.algorithm->FindHost(id));
   }
   // The order is ascending, smallest capacity first.
   HeapSortPowerOnCandidates(hosts, PowerOnOrder{});
   std::vector<int32_t> capacities;
   for (const auto& host : hosts) {
      capacities.push_back(host->_rawCapacity[kDrmCpu]);
   }
   EXPECT_EQ(capacities, (std::vector<int32_t>{1000, 2000, 3000, 4000, 5000, 6000}));
}

} // namespace
