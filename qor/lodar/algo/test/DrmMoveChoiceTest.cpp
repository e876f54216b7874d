// Tests of the candidate order, host headroom and the pick among candidate moves.
#include "qor/lodar/algo/drmMoveChoice.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmSettingRange.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

struct ChoiceCluster : AlgoCluster {
   Ref<DrmRebalanceAlgorithm> algorithm;
   DrmRebalVm* vm = nullptr;

   ChoiceCluster() {
      for (uint64_t h = 1; h <= 3; ++h) {
         AddHost(h, 2000, 16000);
      }
      AddVm(10, kDrmPoweredOn, 1, nullptr);
      algorithm = Build(false);
      for (uint64_t h = 1; h <= 3; ++h) {
         DrmRebalHost* host = algorithm->FindHost(h);
         host->_reservationCapacity[kDrmCpu] = host->_avgUserAvail[kDrmCpu] = 10000;
         host->_reservationCapacity[kDrmMem] = host->_avgUserAvail[kDrmMem] = 10000;
         host->_cappedDemand[kDrmCpu] = host->_cappedDemand[kDrmMem] = 1000 * h;
      }
      vm = algorithm->FindVm(10);
      GetRange(vm->_ranges, 2).value = 3000;
      GetRange(vm->_ranges, 8).value = 3000;
   }

   DrmMove Candidate(uint64_t host, float improve, int32_t stars = 1) {
      DrmMove move;
      move.vm = vm;
      move.host = algorithm->FindHost(host);
      move.balanceImprove = improve;
      move.stars = stars;
      return move;
   }
};

TEST(DrmMoveChoice, HeadroomWithoutNetworkBandwidth) {
   ChoiceCluster c;
   BuildHostHeadroom(*c.algorithm);
   EXPECT_EQ(c.algorithm->_headroom.totalCpu, 30000);
   EXPECT_EQ(c.algorithm->_headroom.totalNet, 10000);
   const DrmHostHeadroom* h2 = FindHostHeadroom(*c.algorithm, 2);
   ASSERT_NE(h2, nullptr);
   EXPECT_FLOAT_EQ(h2->cpu, 8000.0f / 30000.0f);
   EXPECT_EQ(h2->valid, 1);
   EXPECT_EQ(FindHostHeadroom(*c.algorithm, 9), nullptr);

   // Unknown network demand: the weighted network figures are the host's own.
   const DrmVmDemand demand = BuildVmDemand(*c.algorithm, *c.vm);
   EXPECT_FLOAT_EQ(demand.net1, 1.0f);
   EXPECT_FLOAT_EQ(demand.cpu, 0.1f);
   float w[4];
   WeightDemand(demand, *h2, w);
   EXPECT_FLOAT_EQ(w[2], h2->net1);

   ConsumeHostHeadroom(*c.algorithm, *c.vm, 2);
   EXPECT_FLOAT_EQ(h2->cpu, 8000.0f / 30000.0f - 0.1f);
}

TEST(DrmMoveChoice, PickBestMove) {
   ChoiceCluster c;
   BuildHostHeadroom(*c.algorithm);
   // Host 3's record is gone: its better candidate is never chosen.
   auto& hosts = c.algorithm->_headroom.hosts;
   hosts.erase(hosts.begin() + 2);
   DrmMoveCandidates candidates{c.Candidate(2, 0.1f), c.Candidate(3, 0.5f), c.Candidate(1, 0.0f)};
   ASSERT_EQ(candidates.begin()->host->GetId(), 3u);

   DrmMove result[2];
   // Without network figures the current host is as good on the network: both are offered.
   EXPECT_EQ(PickBestMove(*c.algorithm, *c.vm, candidates, 1, result), 2);
   EXPECT_EQ(result[0].host->GetId(), 2u);
   ASSERT_TRUE(result[1].IsSet());
   EXPECT_EQ(result[1].host->GetId(), 1u);

   // The current host alone.
   DrmMove alone[2];
   EXPECT_EQ(PickBestMove(*c.algorithm, *c.vm, {c.Candidate(1, 0.0f)}, 1, alone), 1);
   EXPECT_EQ(alone[0].host->GetId(), 1u);

   // Equal improvement: higher host id first in the set.
   DrmMoveCandidates tie{c.Candidate(1, 0.2f), c.Candidate(2, 0.2f)};
   EXPECT_EQ(tie.begin()->host->GetId(), 2u);
}

} // namespace
