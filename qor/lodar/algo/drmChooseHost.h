// The best host of a candidate set for a consumer, as the cluster stands.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmIdSet.h"

#include <cstddef>
#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalVm;
class DrmResourceConsumerInfo;
struct DrmMove;

// Fills `move` with the acceptable host of `candidates` that gains most, never the
// consumer's current one; otherwise leaves it unset and adds the reasons to `faults`.
void ChooseBestHost(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                    DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates, DrmMove& move,
                    DrmFaultMap& faults);

// Hosts powering on (6) are tried as if on, and are powering on again afterwards.
uint64_t ChooseHostAmongPoweringOn(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                                   DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates);
// Appends a recommendation placing the consumer's unplaced members on the host, after the
// recommendations that free it and with the host's power-on; `apply` also places the
// consumer in the snapshot.
void RecommendPlacement(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                        uint64_t hostId, int32_t stars, bool apply);
// Keeps the first of the recommendations added after `firstNew` and places the VM where it
// says.
uint64_t ChooseFtHost(DrmRebalanceAlgorithm& algorithm, DrmRebalVm& vm, size_t firstNew);

} // namespace Lodar
