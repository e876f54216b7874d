// The algorithm's view of one VM: its cached state, demand figures, ranges and chosen host.
#pragma once

#include "qor/lodar/algo/drmConsumer.h"
#include "qor/lodar/algo/drmSettingRange.h"
#include "qor/lodar/algo/drmVm.h"

#include <cstdint>
#include <string>

namespace Lodar {

// Lets the algorithm try out placements on a view while the VM object behind it is shared.
// Questions about identity, size and rules are passed on to `_vm`; the state, destination, host
// restrictions and demand figures are the view's own fields. A view is built from its VM, then
// given figures by ComputeDemand or SetFixedDemand, and needs its ranges before the demand answers
// hold. Clones carry their own figures but refer to the same VM.
class DrmAffinGroupInfo;
class DrmOptions;
class DrmSnapshot;

// Being a consumer of its own lets a single VM pass through the same host checks as a group of
// VMs.
class DrmRebalVm : public DrmResourceConsumerInfo, public DrmNode {
public:
   // Copies the VM's node part; the view is its own only member.
   DrmRebalVm(Pelion::Ref<DrmVm> vm, int32_t memOverheadGrowth);
   ~DrmRebalVm() override;

   uint64_t GetHostId() const override;
   int32_t GetConsumerKind() const override { return 0; }
   // Modes other than 3 and 0 are neither fully automated nor disabled, so this is not the
   // opposite of IsAutomationDisabled.
   bool IsFullyAutomated() const override { return _vm->_mode == 3; }
   bool IsAutomationDisabled() const override { return _vm->_mode == 0; }
   bool IsMigrating() const override { return _state == kDrmMoved; }
   // Also true for a VM that has merely been given a destination; IsMigrating tells whether the
   // state itself is moved.
   bool IsMoved() const override { return _state == kDrmMoved || _hasDestination; }
   void SetDestination(uint64_t hostId) override;
   uint64_t GetRecordedHostId() const override { return _vm->_registeredHostId; }
   bool CheckHost(const DrmRebalHost& host, bool second, FaultEntry& out) const override;
   // A single VM adds no filter of its own; pinning, candidate hosts and incompatible VMs are
   // judged in CheckHost.
   bool PassesHostFilter(const DrmRebalHost&, bool, FaultEntry&) const override { return true; }
   int32_t GetDemandOnHost(int rsc, const DrmRebalHost& host) const override;
   int32_t GetDemandOnDrmHost(int rsc, const DrmHost* host) const override;
   int32_t GetEntitlement(int rsc) const override;
   bool IsPoweringOn() const override { return _state == kDrmPoweringOn; }
   int32_t GetActiveMemory() const override { return _memActive; }
   int32_t GetConsumedMemory() const override { return _memConsumed; }
   int32_t GetNumVcpus() const override { return _vm->_numVcpus; }
   int32_t GetNumFtVms() const override { return IsFt() ? 1 : 0; }
   bool HoldsReservationWhenOff() const override { return _vm->_holdsReservationWhenOff; }
   bool IsFt() const override { return _vm->_ftInfo.Get() != nullptr; }
   int32_t GetMemoryOverheadEstimate() const override { return _memOverhead; }
   int32_t GetRangeValue(int kind) const override { return GetRange(_ranges, kind).value; }
   int32_t GetCappedDemand(int rsc) const override;
   // The host id is ignored, as the capped demand of a single VM does not depend on where it goes.
   int32_t GetCappedDemandForMove(int rsc, uint64_t) const override { return GetCappedDemand(rsc); }
   int32_t GetDemandUpper(int rsc) const override { return _demandUpper[rsc]; }
   int32_t GetStorageDemand(int) const override { return 0; }
   int32_t GetDemandLower(int rsc) const override { return _demandLower[rsc]; }
   float GetMigrationTime() const override { return _migrationTime; }
   float GetDownTime() const override { return _downTime; }
   bool HasVmId(uint64_t id) const override { return GetId() == id; }
   int32_t GetUsage(int rsc) const override;
   int32_t GetVmRecordField7() const override { return _vm->_attr7; }
   int32_t GetVmUnrecordedField() const override { return _vm->_unrecordedAttr; }
   void SetFixed(bool fixed) override { _fixed = fixed; }
   // SetFixed(false) does not free a VM whose automation is disabled.
   bool IsFixed() const override { return _fixed || IsAutomationDisabled(); }
   int32_t GetVmCount() const override { return 1; }
   uint64_t GetId() const override { return _vm->GetId(); }
   bool IsSpare() const override { return _state == kDrmSpare; }
   const DrmIdSet& GetCandidateHosts() const override;
   const DrmIdSet& GetCompatibleHostsNoHardRules() const override {
      return _vm->_compatibleHostsNoHardRules;
   }
   const DrmIdSet& GetAffineVms() const override { return _vm->_affineVMs; }
   const std::string& GetName() const override { return _vm->GetName(); }
   int32_t GetNetworkFigure(int i) const override { return _netFigure[i]; }
   bool IsUnplacedPowerOn() const override;

   // Every field copied; `_members` still names this source view until ResetMembers.
   virtual Pelion::Ref<DrmRebalVm> Clone() const;
   // Writes the destination without touching whether one was chosen.
   virtual void SetSourceHostId(uint64_t id) { _destinationHostId = id; }
   // This is the VM's own `_hostId`, not the destination held in the view; GetHostId takes that
   // into account.
   virtual uint64_t GetTargetHostId() const { return _vm->_hostId; }
   virtual int32_t GetCpuStat14Adjusted() const { return _cpuStat14Adjusted; }
   virtual void ResetMembers();
   virtual const DrmIdSet& GetPreferredHosts() const { return _vm->_preferredHosts; }
   virtual int32_t GetMode() const { return _vm->_mode; }
   int32_t GetSize(int rsc) const override { return _vm->GetSize(rsc); }
   virtual const DrmIdSet& GetIncompatibleVms() const { return _vm->_incompatibleVMs; }
   int32_t GetMin(int rsc) const override { return _vm->GetMin(rsc); }
   int32_t GetType() const override { return kDrmTypeVm; }

   // Quarantine corrections.
   void RestrictToHost(uint64_t id);
   void AddExtraHost(uint64_t id);
   bool PreferredHostsExceedExtraHosts(bool flag) const;
   void SetAffinityGroup(Pelion::Ref<DrmAffinGroupInfo> group);
   // Leaves the current group (rebuilding its sets) and joins `group`.
   void MoveToAffinityGroup(Pelion::Ref<DrmAffinGroupInfo> group);

   // Fills the demand, timing and network figures from the statistics of the algorithm.
   void ComputeDemand(DrmSnapshot& algorithm, int32_t hostMhzHint);
   // Fixed figures for VMs without statistics to go by.
   void SetFixedDemand(int32_t cpu, int32_t mem);
   bool UsesPrediction() const;
   // History slot i (0..3) capped by the range; for CPU (rsc 0) or memory.
   int32_t GetCappedFigure(int i, int rsc) const;
   int32_t MemoryDemand(int32_t pct, int32_t low, int32_t high) const;
   // Each argument serves one case: `mhz` is ignored when `useMemory` is true, and otherwise the
   // result is `mhz` times the number of virtual CPUs.
   int32_t GetMemoryBase(bool useMemory, int32_t mhz) const;

   // Hands out a mutable VM even from a const view; a change made through it reaches every view
   // sharing that VM.
   DrmVm& Vm() const { return *_vm; }

   bool _fixed = false;
   // Indexed by resource. ComputeDemand fills the CPU and memory entries, and the others stay 0.
   int32_t _demandUpper[kDrmNumResources] = {};
   int32_t _demandLower[kDrmNumResources] = {};
   int32_t _state;
   // Kept apart from the id because SetSourceHostId writes the id alone: a destination id may be
   // present while this is false.
   bool _hasDestination = false;
   uint64_t _destinationHostId = kDrmNoId;
   Pelion::Ref<DrmVm> _vm;
   Pelion::Ref<DrmAffinGroupInfo> _affinityGroup;
   int32_t _cpuActiveAdjusted = 0;
   int32_t _cpuStat14Adjusted = 0;
   int32_t _cpuHistory[4] = {};
   int32_t _cpuRunFigure = 0;
   int32_t _cpuMaxFigure = 0;
   int32_t _memConsumed = 0;
   // Taken from statistic 4 and floored at 0; it feeds the clamped activity and stands in for the
   // memory history estimates.
   int32_t _memShares1 = 0;
   int32_t _memShares2 = 0;
   int32_t _memActiveClamped = 0;
   int32_t _memDemand = 0;
   // These hold the idle share but not the overhead, which GetCappedFigure adds before it applies
   // the range.
   int32_t _memHistory[4] = {};
   int32_t _memStat18 = 0;
   int32_t _memActive = 0;
   int32_t _memStat21 = 0;
   int32_t _memOverhead = 0;
   int32_t _memOverheadGrowth;
   // In the getters of this view each memory kind is the matching CPU kind plus 6: 0 and 6, 2 and
   // 8, 3 and 9, 4 and 10.
   DrmRangeBlock _ranges;
   float _stablePeriod[kDrmNumResources] = {};
   float _migrationTime = 0.0f;
   float _downTime = 0.0f;
   DrmIdSet _allowedHosts;
   DrmIdSet _extraHosts;
   // Separate flags are needed because an empty set has a meaning: empty allowed hosts stand for
   // the preferred ones, and empty extra hosts for no host.
   bool _useAllowedHosts = false;
   bool _useExtraHosts = false;
   int32_t _netFigure[4] = {};
   // Zero or less means no forecast for that resource; one positive value of the two is enough to
   // set `_hasPrediction`.
   int32_t _predictedMem = 0;
   int32_t _predictedCpu = 0;
   // Not counted; the algorithm owns its views.
   DrmSnapshot* _algorithm = nullptr;
   bool _hasPrediction = false;
   bool _proactiveEnabled;

private:
   // Private, so that code outside the class copies a view through Clone and gets a counted
   // reference.
   DrmRebalVm(const DrmRebalVm& other);
   void ComputeTimes(const DrmOptions& options);
};

// Running, moving or spare.
bool IsRunningState(const DrmRebalVm& view);

} // namespace Lodar
