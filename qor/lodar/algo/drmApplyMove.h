// Changing the snapshot when a consumer is moved or placed, so that the next decision sees
// the cluster as it will be.
#pragma once

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalHost;
class DrmRecommendation;
class DrmResourceConsumerInfo;

// The consumer stands on a host view. Members the recommendation moves get `dest` as their
// destination; without one the consumer gets none.
void MoveConsumer(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                  DrmRebalHost& dest, const DrmRecommendation* rec);
// For a consumer that no host view holds.
void PlaceConsumer(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                   uint64_t hostId);

} // namespace Lodar
