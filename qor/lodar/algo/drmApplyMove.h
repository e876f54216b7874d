// Changing the snapshot when a consumer is moved or placed, so that the next decision sees
// the cluster as it will be.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalHost;
class DrmResourceConsumerInfo;
struct DrmMove;

// The consumer stands on a host view. Members the recommendation moves get `dest` as their
// destination; without one the consumer gets none.
void MoveConsumer(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                  DrmRebalHost& dest, const DrmRecommendation* rec);
// For a consumer that no host view holds.
void PlaceConsumer(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                   uint64_t hostId);

// Sends a consumer that the algorithm's recommendations already move to the move's host;
// the position of the recommendation that now carries the move, or the list's end.
DrmRecommendationList::iterator RetargetPendingMoves(DrmRebalanceAlgorithm& algorithm,
                                                     const DrmMove& move,
                                                     const Pelion::Ref<DrmRecommendation>& rec);

} // namespace Lodar
