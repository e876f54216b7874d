// What placement and balancing ask of a resource consumer: one VM, an affinity group or an
// affinity set.
#pragma once

#include "pelion/core/Object.h"
#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmUtil.h"

#include <cstdint>
#include <set>
#include <string>

namespace Lodar {

class DrmHost;
class DrmRebalHost;
class DrmRebalVm;

// Ascending VM id.
struct DrmVmViewIdLess {
   bool operator()(const DrmRebalVm* a, const DrmRebalVm* b) const;
};
using DrmVmViewSet = std::set<DrmRebalVm*, DrmVmViewIdLess>;

// Groups answer for their members: "any", "every", sums, or their merged host and VM sets.
class DrmResourceConsumerInfo : public virtual Pelion::Object {
public:
   virtual uint64_t GetHostId() const = 0;
   // 0 VM, 1 affinity group, 2 affinity set.
   virtual int32_t GetConsumerKind() const = 0;
   virtual bool IsFullyAutomated() const = 0;
   // The VM may not leave its registered host.
   virtual bool IsAutomationDisabled() const = 0;
   virtual bool IsMigrating() const = 0;
   virtual bool IsMoved() const = 0;
   // All ones clears the destination.
   virtual void SetDestination(uint64_t hostId) = 0;
   virtual uint64_t GetRecordedHostId() const = 0;
   // False with the reason in `out` when the rules keep the consumer off the host.
   virtual bool CheckHost(const DrmRebalHost& host, bool second, FaultEntry& out) const = 0;
   virtual bool PassesHostFilter(const DrmRebalHost& host, bool second, FaultEntry& out) const = 0;
   virtual int32_t GetDemandOnHost(int rsc, const DrmRebalHost& host) const = 0;
   virtual int32_t GetDemandOnDrmHost(int rsc, const DrmHost* host) const = 0;
   virtual int32_t GetEntitlement(int rsc) const = 0;
   virtual bool IsPoweringOn() const = 0;
   virtual int32_t GetActiveMemory() const = 0;
   virtual int32_t GetConsumedMemory() const = 0;
   virtual int32_t GetNumVcpus() const = 0;
   virtual int32_t GetNumFtVms() const = 0;
   virtual bool HoldsReservationWhenOff() const = 0;
   virtual bool IsFt() const = 0;
   virtual int32_t GetMemoryOverheadEstimate() const = 0;
   virtual int32_t GetRangeValue(int kind) const = 0;
   virtual int32_t GetCappedDemand(int rsc) const = 0;
   virtual int32_t GetCappedDemandForMove(int rsc, uint64_t hostId) const = 0;
   virtual int32_t GetDemandUpper(int rsc) const = 0;
   virtual int32_t GetStorageDemand(int rsc) const = 0;
   virtual int32_t GetDemandLower(int rsc) const = 0;
   virtual float GetMigrationTime() const = 0;
   virtual float GetDownTime() const = 0;
   virtual bool HasVmId(uint64_t id) const = 0;
   virtual int32_t GetUsage(int rsc) const = 0;
   virtual int32_t GetVmRecordField7() const = 0;
   virtual int32_t GetVmUnrecordedField() const = 0;
   virtual void SetFixed(bool fixed) = 0;
   virtual bool IsFixed() const = 0;
   virtual int32_t GetVmCount() const = 0;
   virtual uint64_t GetId() const = 0;
   virtual bool IsSpare() const = 0;
   virtual const DrmIdSet& GetCandidateHosts() const = 0;
   virtual const DrmIdSet& GetCompatibleHostsNoHardRules() const = 0;
   virtual const DrmIdSet& GetAffineVms() const = 0;
   virtual const std::string& GetName() const = 0;
   // i = 0..3.
   virtual int32_t GetNetworkFigure(int i) const = 0;
   virtual bool IsUnplacedPowerOn() const = 0;

   // A VM view holds exactly itself. Plain pointers: the snapshot owns the views.
   DrmVmViewSet _members;
};

// The host rule shared by VMs and groups: the pinned host, the candidate hosts and the
// incompatible VMs, in this order. `out` is replaced only on failure.
bool CheckConsumerHost(const DrmResourceConsumerInfo& consumer, const DrmRebalHost& host,
                       const DrmIdSet& candidateHosts, const DrmIdSet& incompatibleVms, bool pinned,
                       FaultEntry& out);

} // namespace Lodar
