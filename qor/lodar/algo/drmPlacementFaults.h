// Why initial placement could not place a VM: standby-capacity shortfall, failover resources,
// no allowed host, a VM that may not move; and the host ordering of power-on proposals.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>
#include <list>
#include <string>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalHost;
class DrmRebalVm;
class DrmResourceConsumerInfo;

// Per resource of the algorithm: what placement needs beyond the powered-on capacity.
void ComputeShortfall(const DrmRebalanceAlgorithm& algorithm, int32_t (&out)[kDrmNumResources]);
bool IsStandbyCapacitySufficient(const DrmRebalanceAlgorithm& algorithm);
// True when there is a shortfall; the fault names the resource short by the larger share.
bool CheckStandbyCapacity(const DrmRebalanceAlgorithm& algorithm, Pelion::Ref<DrmFault>& fault);
// Once per map: nothing when a cluster-level standby entry exists.
void RecordStandbyCapacityFault(DrmRebalanceAlgorithm& algorithm, int32_t reason);
void RecordFailoverResourcesFault(DrmRebalanceAlgorithm& algorithm, int32_t reason, uint64_t vmId);
// Leaves VMs that already have an entry under `reason` alone.
void RecordFailoverFaultsForGroups(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                                   const std::list<Pelion::Ref<DrmInitPlaceGroup>>& groups);
void RecordVmPlacementFault(const DrmRebalVm& vm, const DrmFaultMap& hostFaults,
                            DrmFaultMap& vmFaults);
void RecordUnmovableFaults(int32_t reason, const DrmResourceConsumerInfo& consumer,
                           DrmFaultMap& faults);
void MakeNoCompatibleHostFault(bool noHostAtAll, const std::string& vmName,
                               Pelion::Ref<DrmFault>& fault);

void SubtractHostCapacity(const DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                          int32_t (&capacity)[kDrmNumResources]);
void AddHostCapacity(const DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                     int32_t (&capacity)[kDrmNumResources]);

struct PowerOnOrder {
   int32_t resource = 0;
   bool useHostAttr7 = false;
   bool attr7OneFirst = false;
   int32_t tolerancePct = 0;
};
// Smaller hosts first, differences within the tolerance not counting; not transitive, so
// only the sort of the power-on proposals uses it.
bool ComparePowerOnOrder(const PowerOnOrder& order, const DrmRebalHost* a, const DrmRebalHost* b);
bool HostHasSpareVm(const DrmRebalHost& host);

} // namespace Lodar
