// The algorithm's running account of a host: per resource what the VM views placed on it
// demand and reserve, next to the host's capacities.
#pragma once

#include "qor/lodar/algo/drmEntities.h"
#include "qor/lodar/algo/drmHostCapacity.h"
#include "qor/lodar/algo/drmRebalVm.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Lodar {

class DrmHost;
class DrmModule;
class DrmRebalanceAlgorithm;
class DrmSnapshot;

using DrmVmViewMap = std::map<uint64_t, Pelion::Ref<DrmRebalVm>>;

// Per-resource arrays, five entries by resource index; only those of `_resources` are used.
class DrmResourceProvider : public DrmObject {
public:
   int32_t GetType() const override { return kDrmTypeHost; }

   virtual Pelion::Ref<DrmResourceProvider> Clone() const = 0;
   // The smallest id of a VM on the host that is in `ids`; all ones for none.
   virtual uint64_t FindVmIn(const DrmIdSet& ids) const = 0;
   virtual void AddVm(DrmRebalVm* vm, bool count, bool countSecond) = 0;
   virtual void RemoveVm(DrmRebalVm* vm, bool countSecond) = 0;
   virtual bool HasCapacityFor(const DrmResourceConsumerInfo& consumer,
                               FaultEntry& fault) const = 0;
   virtual int32_t GetHostAttr7() const = 0;

   // Every array 0, the state 1.
   void ResetFigures();

   int32_t _cappedDemand[kDrmNumResources];
   int32_t _demandLower[kDrmNumResources];
   int32_t _demandUpper[kDrmNumResources];
   int32_t _reservationCapacity[kDrmNumResources];
   int32_t _reserved[kDrmNumResources];
   int32_t _nodeFigure[kDrmNumResources];
   // The effective reservations of the non-spare VMs.
   int32_t _nodeFigureCounted[kDrmNumResources];
   int32_t _avgUserAvail[kDrmNumResources];
   int32_t _rawCapacity[kDrmNumResources];
   std::vector<int32_t> _resources;
   DrmVmViewMap _vms;
   // Not counted: the module and the snapshot outlive their host views.
   const DrmModule* _module = nullptr;
   DrmSnapshot* _snapshot = nullptr;
   int32_t _hostState = 1;

protected:
   // The object part from the host; no resources, no VMs, figures reset.
   explicit DrmResourceProvider(const DrmHost& host);
   DrmResourceProvider(const DrmResourceProvider& other) = default;
};

class DrmRebalHost : public DrmResourceProvider {
public:
   DrmRebalHost(DrmHost* host, const DrmModule* module, DrmSnapshot* snapshot);

   Pelion::Ref<DrmResourceProvider> Clone() const override;
   uint64_t FindVmIn(const DrmIdSet& ids) const override;
   void AddVm(DrmRebalVm* vm, bool count, bool countSecond) override;
   // Sums saturate at 0.
   void RemoveVm(DrmRebalVm* vm, bool countSecond) override;
   bool HasCapacityFor(const DrmResourceConsumerInfo& consumer, FaultEntry& fault) const override;
   int32_t GetHostAttr7() const override;

   Pelion::Ref<DrmRebalHost> CloneHost() const;
   // _reserved and _cappedDemand from the VM views, once their ranges are known.
   void RecomputeSums();
   // The capacity available to VMs from the host's statistics; false without them.
   bool ApplyHostStats(const DrmSnapshot& snapshot);
   // The load of `rsc` over the capacity the statistics give (or the raw capacity).
   float NormalizedLoad(int rsc, bool useSecondCapacity, int32_t delta) const;

   // Not counted: the domain owns its hosts.
   DrmHost* _host;
   HostCapacity _capacity;
   DrmIdSet _idSet;
   int32_t _idCount = 0;
   float _minStablePeriod[kDrmNumResources];
   bool _flags[5] = {};
   int32_t _netSum0 = 0;
   int32_t _netSum1 = 0;
   bool _flag = false;

private:
   DrmRebalHost(const DrmRebalHost& other) = default;
};

// The host checks of the rebalance steps.
// `ratios` (five entries, may be null) receives reserved / capacity per resource.
bool ReservationViolated(const DrmResourceProvider& host, float* ratios);
bool CanHostConsumer(const DrmResourceProvider& host, const DrmResourceConsumerInfo& consumer,
                     FaultEntry& faultSlot, bool checkCommitted);
void RecomputeCountedMins(DrmResourceProvider& host);
DrmIdSet HostVmIds(const DrmResourceProvider& host);
bool NoIncompatibleVmsTogether(const DrmResourceProvider& host);
bool AffineVmsTogether(const DrmResourceProvider& host);
bool HostIsSound(const DrmResourceProvider& host, bool checkAffinity);
bool AffineVmsAllowHost(const DrmResourceConsumerInfo& consumer, uint64_t hostId,
                        const DrmSnapshot& algorithm);
// Points the host's VM entries at the views of the same ids in `other` (empty where it has
// none).
void RebindHostVms(DrmResourceProvider& host, const DrmSnapshot& other);
void UsableHostIds(const DrmSnapshot& algorithm, DrmIdSet& out);
// State 7 gives every host.
void HostIdsInState(const DrmSnapshot& algorithm, int32_t state, DrmIdSet& out);
void BalancingHostIdsInState(const DrmSnapshot& algorithm, int32_t state, DrmIdSet& out);
// 64-bit sum, narrowed with saturation.
int32_t SumHostCapacity(const DrmSnapshot& algorithm, int32_t state, int rsc);

} // namespace Lodar
