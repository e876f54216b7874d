// The best host of a candidate set for a consumer, as the cluster stands.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmIdSet.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmResourceConsumerInfo;
struct DrmMove;

// Fills `move` with the acceptable host of `candidates` that gains most, never the
// consumer's current one; otherwise leaves it unset and adds the reasons to `faults`.
void ChooseBestHost(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                    DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates, DrmMove& move,
                    DrmFaultMap& faults);

} // namespace Lodar
