// Initial placement: the entry the placement engine calls, its retry loop over the rule
// corrections, and one complete run.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmIdSet.h"
#include "qor/lodar/algo/drmPlacementSupport.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>

namespace Lodar {

class DrmDomainConfig;
class DrmDomainStats;
class DrmRebalanceModule;

// Result codes of a run.
enum DrmMapVmResult : int32_t {
   kDrmMapVmDone = 0,
   kDrmMapVmNothingPlaced = 1,
   kDrmMapVmError = 6,
};

// The recommendations and faults of the run that placed the most VMs, and its result; the
// domain and statistics come from the module's context. Writes a drmdump file when asked.
int32_t MapVm(DrmRebalanceModule& module, const DrmInitPlaceGroupList& groups,
              int32_t makeRoomLevel, DrmRecommendationList& recommendations, DrmFaultMap& faults);
// Runs until the correction state is done, a run leaves nothing to improve, or a run leaves
// the correction state where it found it.
int32_t MapVmWithCorrections(DrmRebalanceModule& module, DrmDomainConfig& domain,
                             DrmDomainStats* statistics, const DrmInitPlaceGroupList& groups,
                             int32_t makeRoomLevel, DrmRecommendationList& recommendations,
                             DrmFaultMap& faults);
// One run; the VMs' power states are as they were on return.
int32_t MapVmOnce(DrmRebalanceModule& module, DrmDomainConfig& domain, DrmDomainStats* statistics,
                  const DrmInitPlaceGroupList& groups, int32_t makeRoomLevel,
                  int8_t& correctionState, DrmIdSet& softSet,
                  DrmRecommendationList& recommendations, DrmFaultMap& faults);

} // namespace Lodar
