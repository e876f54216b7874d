// The algorithm's working copy of the cluster: a view of every host, every VM that consumes
// or may consume resources and every resource-pool group, and one goodness metric per
// balanced resource.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmGoodness.h"
#include "qor/lodar/algo/drmRebalGroup.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Lodar {

class DrmDomainConfig;
class DrmDomainStats;
class DrmModule;
class DrmOptions;

// Used by one thread; the module, domain and statistics outlive it.
class DrmSnapshot : public Pelion::ObjectImpl {
public:
   DrmSnapshot(DrmModule* module, DrmDomainConfig* domain, DrmDomainStats* stats);
   ~DrmSnapshot() override;

   DrmRebalVm* FindVm(uint64_t id) const;
   DrmRebalHost* FindHost(uint64_t id) const;
   bool IsStorageSnapshot() const { return !_resources.empty() && _resources[0] == kDrmSio; }
   const DrmOptions& Options() const;

   // One metric of the kind the option GoodnessMetric names per resource of `_resources`.
   void CreateGoodnessMetrics();
   // k = 0..3: MinImbalance / 1000, then GoodnessPerStar / 1000 times k.
   float StarThreshold(int k) const;
   float ScaledStarThreshold(int k) const;
   // 0..3 by the first threshold at or above the value, else 4.
   int32_t StarRatingOf(float value) const;

   DrmModule* _module = nullptr;
   DrmDomainConfig* _domain = nullptr;
   DrmDomainStats* _stats = nullptr;
   std::vector<int32_t> _resources;
   std::map<uint64_t, Pelion::Ref<DrmRebalVm>> _rebalVms;
   std::map<uint64_t, Pelion::Ref<DrmRebalHost>> _rebalHosts;
   std::map<uint64_t, Pelion::Ref<DrmRebalGroup>> _rebalGroups;
   // Owned by `_rebalGroups`.
   DrmRebalGroup* _rootGroup = nullptr;
   float _avgVmsPerHost = 0.0f;
   Pelion::Ref<DrmGoodnessMetric> _goodness[kDrmNumResources];
   int64_t _totalCapacity[kDrmNumResources] = {};
   float _peakNormalizedLoad[kDrmNumResources] = {};
   DrmRecommendationList _recommendations;
   DrmFaultMap _faults;
   bool _proactive = false;

protected:
   // Nothing set and nothing built, for copies.
   DrmSnapshot() = default;
};

// Builds the view of `group` and, recursively, of its child groups; VM children join when
// they have a view.
DrmRebalGroup* BuildGroupWrapper(DrmSnapshot& snapshot, DrmGroup& group);
// Puts every VM view on its host's view, uncounted.
void AttachVmsToHosts(DrmSnapshot& snapshot);

} // namespace Lodar
