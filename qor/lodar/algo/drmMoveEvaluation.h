// How a proposed move is scored: its goodness gain per resource, weighted into one figure,
// its stars and, when it has none, the reason of the resource that gains most.
#pragma once

#include "qor/lodar/algo/drmMove.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;

// Sets the move's balanceImprove, stars and (when INVALID) reason; returns balanceImprove.
float EvaluateMove(const DrmRebalanceAlgorithm& algorithm, DrmMove& move);
// The gain of resource r and the larger load of each host before and after the move.
float ResourceImprovement(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                          float& srcMax, float& dstMax);
// The same for an affinity set, whose groups may come from several hosts.
float SetResourceImprovement(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                             float& srcMax, float& dstMax);

} // namespace Lodar
