// Copying an algorithm object, for what-if steps that may be undone.
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <cstdint>
#include <map>

namespace Lodar {

// Produces a second algorithm object on which moves can be tried and then dropped. Clone starts
// from an empty object and lets CopyFrom fill it: plain figures first, then metrics, VM views with
// their affinity groups, host views and recommendations. The VM views come before the group
// members and hosts are rebound, because both are rebound against this object.
Pelion::Ref<DrmRebalanceAlgorithm> DrmRebalanceAlgorithm::Clone() const {
   Pelion::Ref<DrmRebalanceAlgorithm> copy(new DrmRebalanceAlgorithm());
   // The views' predictions read the flag of the object they belong to.
   copy->_proactive = _proactive;
   copy->CopyFrom(*this);
   return copy;
}

void DrmRebalanceAlgorithm::CopyFrom(const DrmRebalanceAlgorithm& other) {
   const bool self = this == &other;
   _module = other._module;
   _domain = other._domain;
   _stats = other._stats;
   _resources = other._resources;
   _clusterTotals = other._clusterTotals;
   if (!self) {
      _rebalGroups = other._rebalGroups;
      _rootGroup = other._rootGroup;
      _hostMoveCounts = other._hostMoveCounts;
   }
   _appliedMoveCount = other._appliedMoveCount;
   _avgMigrationTime = other._avgMigrationTime;
   _cpuShareMhz = other._cpuShareMhz;
   _avgIdleMemory = other._avgIdleMemory;
   _poweredOnVmCount = other._poweredOnVmCount;
   _minGoodness = other._minGoodness;
   _severeImbalance = other._severeImbalance;
   _maxMovesPerHost = other._maxMovesPerHost;
   // Copied, not kept: the table is derived from the host views copied above, and this
   // object's own would describe the hosts of the state the copy undoes.
   _headroom = other._headroom;
   if (!self) {
      _faults = other._faults;
   }
   _lock = other._lock;
   for (int r = 0; r < kDrmNumResources; ++r) {
      _peakNormalizedLoad[r] = other._peakNormalizedLoad[r];
      _totalCapacity[r] = other._totalCapacity[r];
      _poweredOnCapacity[r] = other._poweredOnCapacity[r];
      _cappedDemandSum0[r] = other._cappedDemandSum0[r];
      _cappedDemandSum3[r] = other._cappedDemandSum3[r];
      _cappedDemandSum2[r] = other._cappedDemandSum2[r];
      _stablePeriodPercentile[r] = other._stablePeriodPercentile[r];
   }
   for (int32_t r : _resources) {
      // The check comes before the index is used on the metric array. A resource without a metric
      // in the source leaves this object's metric as it is.
      if (r < 0 || r >= kDrmNumResources || !other._goodness[r]) {
         continue;
      }
      // A new metric of the same kind, since RecomputeGoodness on a shared one would reach the
      // other object's figures too.
      Pelion::Ref<DrmGoodnessMetric> metric(CreateGoodnessMetric(other._goodness[r]->GetKind()));
      metric->CopyFrom(*other._goodness[r]);
      _goodness[r] = metric;
   }

   // Taken before anything is replaced, so that copying into itself reads intact views.
   const auto otherVms = other._rebalVms;
   const auto otherHosts = other._rebalHosts;
   const DrmRecommendationList otherRecommendations = other._recommendations;

   // Keyed by the original group, so VMs that share a group share one copy: VMs 1 and 2 of group G
   // both end up in the same new group. `otherVms` holds the original views, and through them the
   // keys, until the end.
   std::map<const DrmAffinGroupInfo*, Pelion::Ref<DrmAffinGroupInfo>> groupCopies;
   for (const auto& [id, view] : otherVms) {
      Pelion::Ref<DrmRebalVm> copy = view->Clone();
      copy->ResetMembers();
      // A view without a back pointer stays without one.
      if (copy->_algorithm != nullptr) {
         copy->_algorithm = this;
      }
      if (const DrmAffinGroupInfo* group = copy->_affinityGroup.Get()) {
         Pelion::Ref<DrmAffinGroupInfo>& groupCopy = groupCopies[group];
         if (!groupCopy) {
            groupCopy = group->Copy();
         }
         copy->SetAffinityGroup(groupCopy);
      }
      _rebalVms[id] = copy;
   }
   // Runs after the loop above, when the VM views of all members are in `_rebalVms`.
   for (const auto& [original, copy] : groupCopies) {
      copy->RebindMembers(*this);
   }
   for (const auto& [id, view] : otherHosts) {
      Pelion::Ref<DrmRebalHost> copy = view->CloneHost();
      // Without these two steps the host view would still lead to the snapshot it was cloned from.
      copy->_snapshot = this;
      RebindHostVms(*copy, *this);
      _rebalHosts[id] = copy;
   }
   _recommendations = CopyRecommendations(otherRecommendations);

   _allowNestedRecursion = other._allowNestedRecursion;
   _inSearch = other._inSearch;
   _topLevelMarker = other._topLevelMarker;
   _lastLevelMarker = other._lastLevelMarker;
   _noHostStats = other._noHostStats;
   _recursionAllowed = other._recursionAllowed;
   _checkPairwise = other._checkPairwise;
}

} // namespace Lodar
