// Ranges of one kind through the group tree: aggregated bottom-up, the root's value fixed,
// then each group's value handed down to its children by share-weighted water-filling.
#pragma once

#include "qor/lodar/algo/drmSettingRange.h"

namespace Lodar {

class DrmNode;
class DrmRebalGroup;
class DrmRebalanceAlgorithm;

// The range of a child of a group view: a group view or a VM view.
DrmSettingRange& ChildRange(DrmNode& child, int kind);
const DrmSettingRange& ChildRange(const DrmNode& child, int kind);

// Post-order.
void AggregateGroupRanges(DrmRebalanceAlgorithm& algorithm, DrmRebalGroup& group, int kind);
void SetRootRangeValue(DrmRebalanceAlgorithm& algorithm, int kind);
// Pre-order; kinds 4 and 10 only while the algorithm is proactive, which a VM whose current
// demand exceeds its predicted one ends.
void DistributeRangesDown(DrmRebalanceAlgorithm& algorithm, DrmRebalGroup& group, int kind);
// One group's value over its direct children.
void DistributeGroupRange(DrmRebalanceAlgorithm& algorithm, DrmRebalGroup& group, int kind);

} // namespace Lodar
