// Choosing among candidate moves of one VM: goodness first, then the hosts' spare CPU, memory
// and network against what the VM needs, then staying where it is.
#pragma once

#include "qor/lodar/algo/drmHeadroom.h"
#include "qor/lodar/algo/drmIdSet.h"
#include "qor/lodar/algo/drmMove.h"

#include <cstdint>
#include <set>

namespace Lodar {

class DrmRebalanceAlgorithm;

// Higher balanceImprove first, then higher destination host id.
struct DrmMoveOrder {
   bool operator()(const DrmMove& a, const DrmMove& b) const;
};
using DrmMoveCandidates = std::set<DrmMove, DrmMoveOrder>;

struct DrmVmDemand {
   uint64_t vmId = 0;
   float cpu = 0.0f;
   float mem = 0.0f;
   float net1 = 0.0f;
   float net2 = 0.0f;
   uint8_t valid = 0;
};

void BuildHostHeadroom(DrmRebalanceAlgorithm& algorithm);
// Network demand 1.0 marks it unknown.
DrmVmDemand BuildVmDemand(const DrmRebalanceAlgorithm& algorithm,
                          const DrmResourceConsumerInfo& vm);
DrmHostHeadroom* FindHostHeadroom(DrmRebalanceAlgorithm& algorithm, uint64_t hostId);
void WeightDemand(const DrmVmDemand& demand, const DrmHostHeadroom& headroom, float (&out)[4]);
bool IsBetterCandidate(const DrmMove& best, const DrmMove& candidate,
                       const float (&bestWeighted)[4], const float (&candidateWeighted)[4],
                       const DrmHostHeadroom* bestHeadroom,
                       const DrmHostHeadroom& candidateHeadroom);
// 1: take result[0]; 2: result[1], staying on the current host, is as good on the network.
int32_t PickBestMove(DrmRebalanceAlgorithm& algorithm, const DrmResourceConsumerInfo& vm,
                     const DrmMoveCandidates& candidates, uint64_t currentHostId,
                     DrmMove (&result)[2]);
void ConsumeHostHeadroom(DrmRebalanceAlgorithm& algorithm, const DrmResourceConsumerInfo& vm,
                         uint64_t hostId);
double CombinedImbalance(const DrmRebalanceAlgorithm& algorithm);
void MarkVms(DrmRebalanceAlgorithm& algorithm, const DrmIdSet& vmIds, bool flag);

} // namespace Lodar
