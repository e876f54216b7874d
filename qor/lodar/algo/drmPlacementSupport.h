// Routines initial placement and the rebalance steps share: the domain check, cancelling
// power-ons of groups that cannot be placed, group-state logs and two tests on
// recommendation lists.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>
#include <list>
#include <map>

namespace Lodar {

class DrmDomainConfig;
class DrmDomainStats;
class DrmModule;
class DrmRebalanceAlgorithm;

using DrmInitPlaceGroupList = std::list<Pelion::Ref<DrmInitPlaceGroup>>;
using DrmInitPlaceVmList = std::list<Pelion::Ref<DrmInitPlaceVm>>;

// The domain's result when it is 0 or 7 (and the statistics could be prepared, when asked);
// otherwise 6 with an InvalidState fault for the whole cluster.
int32_t CheckDomain(DrmModule& module, DrmDomainConfig& domain, DrmDomainStats* statistics,
                    DrmFaultMap& faults, bool checkStatistics, bool adjustOverheads,
                    bool checkCapacity);
// Cancels the power-on of each entry's VM once; `algorithm` may be null.
void CancelPowerOns(const DrmInitPlaceVmList& entries, DrmRebalanceAlgorithm* algorithm,
                    const Pelion::Ref<DrmFault>& fault, DrmFaultMap& faults);
// The group's own VMs and those of the groups waiting for it.
void FailGroup(DrmRebalanceAlgorithm* algorithm, const DrmInitPlaceGroup& group,
               DrmFaultMap& faults);
// Every VM of every group: the groups are not in prerequisite order.
void FailAllGroups(const DrmInitPlaceGroupList& groups, DrmFaultMap& faults);
// States: 0 placed, 1 should place, 2 cannot place, other skip. Every group has one.
void DumpGroupStates(const DrmInitPlaceGroupList& groups,
                     const std::map<const DrmInitPlaceGroup*, int32_t>& states);
// 1 for several recommendations; for one, its initial placements.
int32_t CountPlacements(const DrmRecommendationList& recommendations);
// True when b's actions are all in a; b's unmatched moves take a's destination of their VM.
bool RecommendationCovered(int32_t depth, const DrmRecommendation* a, DrmRecommendation* b);

} // namespace Lodar
