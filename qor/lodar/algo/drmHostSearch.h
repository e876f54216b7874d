// Finding a host for a consumer when none has room: trial placements in copies of the
// algorithm that move other VMs away, recursing through the repairs those moves need.
#pragma once

#include "qor/lodar/algo/drmIdSet.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmResourceConsumerInfo;

// The option's depth, kept within its table range however the options were set.
int32_t MaxRecursionDepth(const DrmRebalanceAlgorithm& algorithm);

// Places the consumer after making room for it; its host, or all ones with the reasons in the
// algorithm's faults. The algorithm's views may have been replaced on return.
uint64_t PlaceByMovingOthers(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                             bool tryAllCandidates);
// The consumer's new host among candidates; nothing is applied unless a trial in a copy
// succeeded, whose state the algorithm then holds.
uint64_t FindHostForConsumer(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                             DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates,
                             bool viaPowerOn, bool allowRecursion, int32_t depth);
// True when the algorithm now holds the consumer on hostId, with the host repaired.
bool TryHostWithMoves(DrmRebalanceAlgorithm& algorithm, uint64_t hostId, int32_t reason,
                      DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates,
                      bool viaPowerOn, bool allowRecursion, int32_t depth);

} // namespace Lodar
