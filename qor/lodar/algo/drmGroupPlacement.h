// Placing the initial-placement groups one after another, each all or nothing.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmPlacementSupport.h"

#include <cstdint>
#include <map>

namespace Lodar {

class DrmModule;
class DrmRebalanceAlgorithm;

// Group states of one pass.
enum DrmGroupPlacementState : int32_t {
   kDrmGroupPlaced = 0,
   kDrmGroupShouldPlace = 1,
   kDrmGroupCannotPlace = 2,
   kDrmGroupSkip = 3,
};
using DrmGroupStates = std::map<const DrmInitPlaceGroup*, int32_t>;

void PlaceGroups(const DrmModule& module, const DrmInitPlaceGroupList& groups,
                 DrmRebalanceAlgorithm& algorithm, int32_t makeRoomLevel, DrmFaultMap& faults);
void PlaceGroupsOneIteration(const DrmModule& module, const DrmInitPlaceGroupList& groups,
                             DrmRebalanceAlgorithm& algorithm, int32_t makeRoomLevel,
                             DrmGroupStates& states, DrmFaultMap& faults);
// True when every VM of the group got a host; a failed group of several VMs leaves the
// algorithm as it was before it.
bool PlaceGroup(const DrmModule& module, const DrmInitPlaceGroup& group,
                DrmRebalanceAlgorithm& algorithm, int32_t makeRoomLevel, DrmFaultMap& faults);

} // namespace Lodar
