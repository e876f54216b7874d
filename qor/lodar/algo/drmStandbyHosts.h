// Standby hosts: the host-state setter that keeps the powered-on capacity in step, trial
// states, and power-on proposals when the standby capacity is needed.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmIdSet.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>
#include <vector>

namespace Lodar {

class DrmActionPower;
class DrmRebalanceAlgorithm;
class DrmRebalHost;
struct PowerOnOrder;

// States 1 and 6 count as powered-on capacity; entering or leaving 1 recomputes goodness.
int32_t SetHostState(DrmRebalanceAlgorithm& algorithm, DrmRebalHost& host, int32_t state);
void SetHostStateById(DrmRebalanceAlgorithm& algorithm, uint64_t hostId, int32_t state);
// A standby host (5) goes to powering on (6); one powering on already gets an action under
// way. Null for any other state.
Pelion::Ref<DrmActionPower> MakeHostPowerOnAction(DrmRebalanceAlgorithm& algorithm,
                                                  uint64_t hostId);
Pelion::Ref<DrmRecommendation> ProposeHostPowerOn(DrmRebalanceAlgorithm& algorithm, uint64_t hostId,
                                                  int32_t state, bool powerOn, int32_t stars);
// Hosts marked for power-on (4) that nothing keeps in use become candidates (5).
void PromoteStandbyHosts(DrmRebalanceAlgorithm& algorithm, DrmIdSet* outIds);
void ProposePowerOnForSpareVms(DrmRebalanceAlgorithm& algorithm);
// Standby hosts whose power management is not off.
bool CollectPowerOnCandidates(const DrmRebalanceAlgorithm& algorithm, DrmIdSet& outIds,
                              std::vector<Pelion::Ref<DrmRebalHost>>& outViews);
bool CanStandbyHostsCoverShortfall(DrmRebalanceAlgorithm& algorithm);
bool WouldHostStateCoverShortfall(DrmRebalanceAlgorithm& algorithm, uint64_t hostId, int32_t state);
// Proposes standby hosts, largest last in the power-on order first, until the shortfall is
// covered; records the standby fault when it is not.
bool ProposeHostPowerOns(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                         bool singleRecommendation, bool& outProposed);

// The heap sort of the power-on proposals, step for step: the order is not transitive, so
// the result depends on the comparisons made.
void HeapSortPowerOnCandidates(std::vector<Pelion::Ref<DrmRebalHost>>& hosts,
                               const PowerOnOrder& order);

} // namespace Lodar
