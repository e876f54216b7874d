// Set-up and bookkeeping the rebalance steps share: affinity groups, the minimum goodness,
// power recommendations, per-host migration counters and copies of recommendation lists.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;

// Groups each VM with the affine VMs on its host; VMs already grouped start no group.
void BuildAffinityGroups(DrmRebalanceAlgorithm& algorithm);
void ComputeMinGoodness(DrmRebalanceAlgorithm& algorithm);
// Appended to the algorithm's list; `type` is the proposal's star rating.
Pelion::Ref<DrmRecommendation> MakePowerRecommendation(DrmRebalanceAlgorithm& algorithm,
                                                       uint64_t hostId, bool powerOn, int32_t type);
void CountRecommendationMigrations(DrmRebalanceAlgorithm& algorithm,
                                   const DrmRecommendation& recommendation, int32_t delta);
// Appends copies to `target`, with the prerequisite edges between the copies.
void CloneRecommendations(const DrmRecommendationList& source, DrmRecommendationList& target);
// Every member's view must be in the algorithm.
Pelion::Ref<DrmAffinSetInfo> BuildAffinitySetOfGroup(const DrmRebalanceAlgorithm& algorithm,
                                                     const DrmAffinGroupInfo& group);
} // namespace Lodar
