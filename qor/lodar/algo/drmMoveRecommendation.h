// A move as a recommendation: the destination's power-on and the migrations, the folding of
// recommendations made on the way into it, and the standby host to power on for a consumer.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmIdSet.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>

namespace Lodar {

class DrmRebalHost;
class DrmRebalanceAlgorithm;
class DrmResourceConsumerInfo;

// A move that a placement or repair decides on rather than a balancing gain: no second
// reason, the lowest balance improvement, no cost-benefit figure.
DrmMove MakeRepairMove(Pelion::Ref<DrmResourceConsumerInfo> consumer, DrmRebalHost* host,
                       int32_t reason, int32_t stars);
// Null when the move needs no action.
Pelion::Ref<DrmRecommendation> BuildMoveRecommendation(DrmRebalanceAlgorithm& algorithm,
                                                       const DrmMove& move);
// The recommendations after the bookmark leave the list; their actions go first in the move's.
void ApplyMoveAfterBookmark(DrmRebalanceAlgorithm& algorithm, const DrmMove& move,
                            const DrmRecommendation& bookmark);
// All ones when no standby host of the candidates takes the consumer.
uint64_t ChooseStandbyHostToPowerOn(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                                    const DrmResourceConsumerInfo& consumer,
                                    const DrmIdSet& candidates);

} // namespace Lodar
