// The VM view: consumer answers, host rule, demand on a host and demand figures.
#include "qor/lodar/algo/drmRebalVm.h"

#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmFeatures.h"
#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmMemOverhead.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmSnapshot.h"
#include "qor/lodar/algo/drmSpi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace Lodar {

namespace {

// Answers where a VM view stands, which hosts it may use and what it demands there, and turns
// statistics into the figures behind those answers. ComputeDemand reads the samples through the
// snapshot and caches the results in the view; SetFixedDemand writes set values instead. The
// demand getters mostly read `_ranges`, which is not filled here, so the ranges must be in place
// before a host sums the view up. The state, the destination and the VM's own host ids together
// decide the placement answers.
int32_t Trunc(double x) {
   return static_cast<int32_t>(x);
}

} // namespace

// Ordering by id keeps a walk independent of memory addresses. A view and its clone compare as
// equal, so a set ordered this way holds one of them. Both pointers are dereferenced and must not
// be null.
bool DrmVmViewIdLess::operator()(const DrmRebalVm* a, const DrmRebalVm* b) const {
   return a->GetId() < b->GetId();
}

// The checks run from pinning over candidate hosts to incompatible VMs, and the first failure
// decides the fault. `out` is not written on success.
bool CheckConsumerHost(const DrmResourceConsumerInfo& consumer, const DrmRebalHost& host,
                       const DrmIdSet& candidateHosts, const DrmIdSet& incompatibleVms, bool pinned,
                       FaultEntry& out) {
   const uint64_t hostId = host.GetId();
   // A pinned consumer passes on no host but the one it is registered on.
   if (pinned && consumer.GetRecordedHostId() != hostId) {
      out = {new DrmFault(DrmFaultType::LodarDisabledOnVm), nullptr};
      return false;
   }
   // An empty candidate set therefore refuses every host.
   if (candidateHosts.count(hostId) == 0) {
      out = {new DrmFault(DrmFaultType::LodarLumoIncompatible), nullptr};
      return false;
   }
   if (incompatibleVms.empty()) {
      return true;
   }
   // One conflict is reported even if several exist: the one with the smallest id.
   const uint64_t found = host.FindVmIn(incompatibleVms);
   if (found == kDrmNoId) {
      return true;
   }
   uint64_t offender = kDrmNoId;
   // Kind 0 is a single VM and is itself the offender. For a group, the merged set does not tell
   // which member clashes, so each member's own set is searched: if members 11 and 12 meet VM 40
   // and 12 excludes 40, the rule names 12 and 40. Without a match the offender stays kDrmNoId.
   if (consumer.GetConsumerKind() == 0) {
      offender = consumer.GetId();
   } else {
      for (const DrmRebalVm* member : consumer._members) {
         const DrmIdSet& incompatible = member->GetIncompatibleVms();
         if (!incompatible.empty() && incompatible.count(found) != 0) {
            offender = member->GetId();
            break;
         }
      }
   }
   Pelion::Ref<RuleInfoArgument> rule(new RuleInfoArgument());
   rule->_ruleKind = 1;
   rule->_entityA = offender;
   rule->_entityB = found;
   out = {new DrmFault(DrmFaultType::RuleViolation), rule};
   return false;
}

// The power state and the feature switch are read once, so a later change to either does not reach
// an existing view.
DrmRebalVm::DrmRebalVm(Pelion::Ref<DrmVm> vm, int32_t memOverheadGrowth)
    : DrmNode(vm->GetId(), vm->_moRef, vm->GetName(), nullptr, DrmResourceConfigSpec()),
      _state(vm->_powerState), _vm(vm), _memOverheadGrowth(memOverheadGrowth),
      _proactiveEnabled(DrmFeatureEnabled(74)) {
   _alloc = vm->_alloc;
   _members.insert(this);
}

DrmRebalVm::DrmRebalVm(const DrmRebalVm& other) = default;

DrmRebalVm::~DrmRebalVm() = default;

Pelion::Ref<DrmRebalVm> DrmRebalVm::Clone() const {
   return new DrmRebalVm(*this);
}

void DrmRebalVm::ResetMembers() {
   // After Clone the set still names the source view; inserting without clearing would leave it
   // there.
   _members.clear();
   _members.insert(this);
}

// A settled VM is on its registered host. One that is moving, powering on or has a chosen
// destination answers the destination, or the VM's `_hostId` if there is none. Registered on 3,
// SetDestination(8) makes this 8, and SetDestination(kDrmNoId) takes a powered-on VM back to 3.
uint64_t DrmRebalVm::GetHostId() const {
   if (!IsMoved() && _state != kDrmPoweringOn) {
      return _vm->_registeredHostId;
   }
   return _destinationHostId != kDrmNoId ? _destinationHostId : _vm->_hostId;
}

void DrmRebalVm::SetDestination(uint64_t hostId) {
   _destinationHostId = hostId;
   _hasDestination = hostId != kDrmNoId;
}

bool DrmRebalVm::CheckHost(const DrmRebalHost& host, bool, FaultEntry& out) const {
   return CheckConsumerHost(*this, host, GetCandidateHosts(), GetIncompatibleVms(),
                            IsAutomationDisabled(), out);
}

int32_t DrmRebalVm::GetDemandOnHost(int rsc, const DrmRebalHost& host) const {
   return GetDemandOnDrmHost(rsc, host._host);
}

// For CPU this is the entitlement, or the configured reservation while a powering-on VM has no
// host. For memory it depends on the host, because the overhead is predicted per host and a VM may
// need more elsewhere than where it runs.
int32_t DrmRebalVm::GetDemandOnDrmHost(int rsc, const DrmHost* host) const {
   if (rsc == kDrmCpu) {
      if (IsUnplacedPowerOn()) {
         const DrmResourceAlloc& cpu = _alloc._cpu;
         return cpu.reservationSet ? cpu.reservation : 0;
      }
      return GetRange(_ranges, 3).value;
   }
   const int32_t v = GetRange(_ranges, 9).value;
   uint64_t reference;
   if (_state == kDrmPoweredOn) {
      reference = _vm->_registeredHostId;
   } else if (_state == kDrmPoweringOn) {
      reference = _vm->_hostId;
   } else {
      // In other states, such as moved or spare, memory demand is the entitlement on whichever
      // host is asked about.
      return v;
   }
   const DrmResourceAlloc& mem = _alloc._mem;
   // A null host falls back to the VM's present overhead, and it cannot match the reference host
   // below.
   const int32_t overhead =
       host != nullptr ? _vm->GetPredictedOverheadMb(host) : _vm->_memOverheadMb;
   const int32_t base = overhead + _memOverheadGrowth + (mem.reservationSet ? mem.reservation : 0);
   if (_state == kDrmPoweringOn && reference == kDrmNoId) {
      return std::min(base, v);
   }
   if (host != nullptr && host->GetId() == reference) {
      return v;
   }
   // On another host the demand covers overhead, growth and reservation up to range 6, but not
   // less than the entitlement. With an entitlement of 2000, overhead 100, growth 50 and
   // reservation 3000, the base is 3150: a range 6 of 4000 gives 3150, one of 2500 gives 2500. The
   // VM's own host gives 2000.
   return std::max(v, std::min(base, GetRange(_ranges, 6).value));
}

int32_t DrmRebalVm::GetEntitlement(int rsc) const {
   return GetRange(_ranges, rsc == kDrmCpu ? 3 : 9).value;
}

int32_t DrmRebalVm::GetCappedDemand(int rsc) const {
   const bool cpu = rsc == kDrmCpu;
   // The prediction has range slots of its own. Switching it while a view is counted on a host
   // makes RemoveVm subtract another figure than AddVm added.
   if (UsesPrediction()) {
      return GetRange(_ranges, cpu ? 4 : 10).value;
   }
   return GetRange(_ranges, cpu ? 2 : 8).value;
}

int32_t DrmRebalVm::GetUsage(int rsc) const {
   return rsc == kDrmCpu ? _cpuRunFigure : _memOverhead + _memConsumed;
}

// Allowed hosts win over extra hosts, and extra hosts replace the compatible ones rather than
// widen them. An empty allowed set falls back to the preferred hosts, while an empty extra set is
// returned as it is and leaves no candidate.
const DrmIdSet& DrmRebalVm::GetCandidateHosts() const {
   if (_useAllowedHosts) {
      return _allowedHosts.empty() ? _vm->_preferredHosts : _allowedHosts;
   }
   if (_useExtraHosts) {
      return _extraHosts;
   }
   return _vm->_compatibleHosts;
}

bool DrmRebalVm::IsUnplacedPowerOn() const {
   return _state == kDrmPoweringOn && _vm->_hostId == kDrmNoId && _destinationHostId == kDrmNoId;
}

void DrmRebalVm::RestrictToHost(uint64_t id) {
   _useAllowedHosts = true;
   if (id != kDrmNoId) {
      // The set is rebuilt on each call: with preferred hosts 1 and 2, restricting to 7 and then
      // to 9 leaves 1, 2 and 9. AddExtraHost, by contrast, accumulates.
      _allowedHosts = _vm->_preferredHosts;
      _allowedHosts.insert(id);
   }
}

void DrmRebalVm::AddExtraHost(uint64_t id) {
   _useExtraHosts = true;
   if (id != kDrmNoId) {
      _extraHosts.insert(id);
   }
}

bool DrmRebalVm::PreferredHostsExceedExtraHosts(bool flag) const {
   return flag && GetPreferredHosts().size() > _extraHosts.size();
}

// Stores the reference alone; the group's member list is not touched, unlike in
// MoveToAffinityGroup.
void DrmRebalVm::SetAffinityGroup(Pelion::Ref<DrmAffinGroupInfo> group) {
   _affinityGroup = std::move(group);
}

void DrmRebalVm::MoveToAffinityGroup(Pelion::Ref<DrmAffinGroupInfo> group) {
   if (_affinityGroup) {
      _affinityGroup->RemoveMember(this, true);
   }
   if (group) {
      // The group must take the member before the reference is moved from below. A null group just
      // leaves the view without one.
      group->AddMember(this);
   }
   _affinityGroup = std::move(group);
}

// Adds `pct` percent of the span from `low` to `high`. With `_attr9` 100, low 1000, high 3000 and
// 25 percent the result is 100 + 1000 + 500 = 1600; if `high` is not above `low` the share is
// dropped.
int32_t DrmRebalVm::MemoryDemand(int32_t pct, int32_t low, int32_t high) const {
   int32_t demand = _vm->_attr9 + low;
   if (int64_t{high} - low >= 1) {
      demand += Trunc(pct / 100.0 * (int64_t{high} - low));
   }
   return demand;
}

int32_t DrmRebalVm::GetMemoryBase(bool useMemory, int32_t mhz) const {
   if (useMemory) {
      return _vm->_memSizeMb + _vm->GetEffectiveValue();
   }
   return mhz * _vm->_numVcpus;
}

// If the snapshot or this VM has no statistics, the earlier figures stay. A storage snapshot sets
// just CPU activity and memory demand from percentiles; otherwise the current figures come first,
// since prediction, histories, bands and times build on them.
void DrmRebalVm::ComputeDemand(DrmSnapshot& algorithm, int32_t hostMhzHint) {
   const DrmDomainStats* stats = algorithm._stats;
   if (stats == nullptr) {
      return;
   }
   const DrmModule& module = *algorithm._module;
   const DrmOptions& options = module.GetOptions();
   DrmRebalHost* hostView = algorithm.FindHost(GetHostId());
   if (hostView == nullptr) {
      hostView = algorithm.FindHost(GetRecordedHostId());
   }
   // Without a host view the per-core speed is unknown; the hint stands in for it.
   const int32_t mhzPerCore = hostView != nullptr ? hostView->_host->_cpuMhzPerCore : hostMhzHint;
   const int32_t pctThreshold = options.GetIntOption(kOptCpuActivePctThresh);
   const int32_t numVcpus = _vm->_numVcpus;
   auto adjust = [&](float x) {
      return AdjustActiveMhz(Trunc(x), numVcpus, mhzPerCore, hostMhzHint, pctThreshold);
   };
   const int32_t total = GetMemoryBase(true, 0);
   const int32_t idlePct = options.GetIntOption(kOptPercentIdleMBInMemDemand);

   if (algorithm.IsStorageSnapshot()) {
      Pelion::Ref<DrmVmCpuMemStats> percentiles;
      if (!stats->FindVmCpuMemPercentiles(GetId(), percentiles)) {
         return;
      }
      // Clamping makes an option outside the table pick its first or last entry instead of reading
      // beyond it.
      const int cpuIndex =
          std::clamp(options.GetIntOption(kOptCpuDemandPercentileInXlodar), 0, kDrmPercentiles - 1);
      const int memIndex =
          std::clamp(options.GetIntOption(kOptMemDemandPercentileInXlodar), 0, kDrmPercentiles - 1);
      _cpuActiveAdjusted = adjust(percentiles->_entries[cpuIndex].cpuActive);
      _memDemand =
          MemoryDemand(idlePct, Trunc(percentiles->_entries[memIndex].memActive), _vm->_memSizeMb);
      return;
   }
   Pelion::Ref<DrmVmStats> vmStats;
   if (!stats->FindVmStats(GetId(), vmStats)) {
      return;
   }
   const DrmVmStats& s = *vmStats;
   const int32_t window = options.GetIntOption(kOptAvgStatPeriod) * 60;

   float active = s.GetValue(1);
   // Taking the maximum means this option can raise the activity but not lower it. The raised
   // value also goes into the CPU histories and bands below.
   if (options.GetIntOption(kOptAggressiveCPUActive) == 1) {
      active = std::max(active, s.GetSecondHighestRecent());
   }
   _cpuRunFigure = Trunc(s.GetValue(15));
   _cpuMaxFigure = Trunc(s.GetValue(16));
   _cpuActiveAdjusted = adjust(active);
   _cpuStat14Adjusted = adjust(s.GetValue(14));

   _memConsumed = Trunc(s.GetValue(19));
   _memShares1 = std::max(0, Trunc(s.GetMeanOrLatest(4, window)));
   _memShares2 = std::max(0, Trunc(s.GetMeanOrLatest(5, window)));
   _memStat18 = Trunc(s.GetValue(18));
   _memActive = Trunc(s.GetValue(17));
   _memStat21 = Trunc(s.GetValue(21));
   const int32_t s22 = Trunc(s.GetValue(22));
   _memOverhead = Trunc(s.GetValue(20));
   _memActiveClamped = ClampFigure(_memConsumed, _memActive, s22, _memShares1, total);
   // This bound serves the current demand, the histories and the prediction alike. With figures of
   // 200, 3000, 1000 and 50 it is 200 + 3000 - 1000 + 50 = 2250.
   const int32_t upper = _memStat21 + _memConsumed - _memActive + s22;
   _memDemand = MemoryDemand(idlePct, _memActiveClamped, upper);

   if (_proactiveEnabled && algorithm._proactive) {
      // UsesPrediction needs this pointer and follows it on each call, so the snapshot has to
      // outlive the view's use of the prediction.
      _algorithm = &algorithm;
      const uint64_t now = DrmGetCurrentTime();
      // The clock counts microseconds. A lookahead of 3600 seconds is 3,600,000,000, too much for
      // a signed 32-bit product, so the cast comes before the multiplication.
      const uint64_t end =
          now + uint64_t(options.GetIntOption(kOptProactiveLodarLookaheadIntervalSecs)) * 1000000u;
      auto peak = [&](int i) {
         // A short history or an empty window gives -1, which fails the positive tests below and
         // so counts as no forecast.
         if (static_cast<size_t>(i) >= s._histories.size()) {
            return -1.0f;
         }
         std::optional<DrmSample> found = FindPeakInWindow(s._histories[i]._ring, now, end);
         return found ? found->value : -1.0f;
      };
      _predictedMem = Trunc(peak(3));
      // The sample is in hundredths of a core: 150 at 2400 MHz per core becomes 3600 MHz.
      _predictedCpu = Trunc(peak(2) * mhzPerCore / 100.0f);
      // A forecast at or above the bound is kept as it is, as there is no idle memory left to take
      // a share of.
      if (_predictedMem > 0 && _predictedMem < upper) {
         _predictedMem = MemoryDemand(idlePct, _predictedMem, upper);
      }
      _hasPrediction = _predictedMem > 0 || _predictedCpu > 0;
   }

   const bool power = options.GetBoolOption(kOptPower);
   const int32_t secsOn = power ? options.GetIntOption(kOptVmDemandHistorySecsHostOn) : 0;
   // The host-off window is at least as long as the host-on one: 300 and 120 seconds become 300
   // and 300. Both are 0 with power management off.
   const int32_t secsOff =
       std::max(secsOn, power ? options.GetIntOption(kOptVmDemandHistorySecsHostOff) : 0);
   const float aboveAverage =
       static_cast<float>(options.GetIntOption(kOptVmDemandHistoryNumStdDevAboveAve));
   const int32_t powerSecs = options.GetIntOption(kOptPowerPerformanceHistorySecs);
   // The position here is the slot number GetCappedFigure takes, so reordering the rows changes
   // what its callers read.
   const struct {
      int32_t seconds;
      float deviations;
   } windows[4] = {
       {secsOn, aboveAverage},
       {secsOff, aboveAverage},
       {powerSecs,
        static_cast<float>(options.GetIntOption(kOptPowerPerformanceVmDemandHistoryNumStdDev))},
       {options.GetIntOption(kOptVmDemandHistorySecsSoftRules), 0.0f},
   };
   int32_t m2 = 0;
   for (int i = 0; i < 4; ++i) {
      _cpuHistory[i] =
          adjust(s.GetDemandEstimateOr(windows[i].seconds, windows[i].deviations, active, 0));
      const int32_t m =
          ClampFigure(_memConsumed, _memActive, s22,
                      Trunc(s.GetDemandEstimateOr(windows[i].seconds, windows[i].deviations,
                                                  static_cast<float>(_memShares1), 4)),
                      total);
      _memHistory[i] = MemoryDemand(idlePct, m, upper);
      // Slot 2 is kept before the idle share is added, because the upper memory band below is
      // built from the plain estimate plus overhead.
      if (i == 2) {
         m2 = m;
      }
   }

   const float cbDeviations =
       static_cast<float>(options.GetIntOption(kOptCostBenefitVmDemandHistoryNumStdDev));
   _demandUpper[kDrmCpu] = adjust(s.GetDemandEstimateOr(powerSecs, cbDeviations, active, 1));
   // The same window as the upper band with the deviations negated: an option of 2 asks for +2 and
   // then -2.
   _demandLower[kDrmCpu] = adjust(s.GetDemandEstimateOr(powerSecs, -cbDeviations, active, 1));
   _demandUpper[kDrmMem] = m2 + _memOverhead;
   _demandLower[kDrmMem] = Trunc(s.GetMinimumAll(4)) + _memOverhead;

   const int32_t interval = DrmIntervalSecs(module);
   const float ewma = static_cast<float>(options.GetIntOption(kOptEwmaWeight)) / 100.0f;
   _stablePeriod[kDrmCpu] = s.GetStablePeriodEstimate(0, interval, 0.1f, ewma);
   _stablePeriod[kDrmMem] = s.GetStablePeriodEstimate(4, interval, 0.1f, ewma);
   // This replaces the growth given at construction and enters the memory demand on other hosts.
   _memOverheadGrowth =
       static_cast<int32_t>(MemOverheadGrowthMb(module, s.GetRecentMean(interval)));

   // Must follow the memory figures, since the down time scales with `_memShares2`.
   ComputeTimes(options);

   // The loop reads values 6 to 9, hence at least ten histories.
   if (DrmFeatureEnabled(53) && s._histories.size() > 9) {
      for (int i = 0; i < 4; ++i) {
         _netFigure[i] = Trunc(s.GetValue(6 + i) / 1000.0f);
      }
   }
}

void DrmRebalVm::ComputeTimes(const DrmOptions& options) {
   const double* t = _vm->_lumoTimes;
   // A negative third entry means the VM has no times of its own, and the configured defaults
   // apply.
   if (t[2] >= 0.0) {
      const int32_t migration = Trunc(t[2]);
      _migrationTime = static_cast<float>(migration);
      // The down time cannot exceed the migration time, which is multiplied by 1000 to match
      // units. With entries 200, 0.5 and 3, a `_memShares2` of 4000 gives 2200, while 8000 gives
      // 4200 and is cut to 3000.
      _downTime = static_cast<float>(
          std::min(int64_t{migration} * 1000, int64_t{Trunc(t[0] + t[1] * _memShares2)}));
      return;
   }
   _migrationTime = static_cast<float>(options.GetIntOption(kOptDefaultMigrationTime));
   _downTime = static_cast<float>(options.GetIntOption(kOptDefaultDownTime));
}

// Upper and lower bands coincide and every history slot holds the same value. `_memOverhead` is
// not set and keeps its value. With `mem` 1024 and `_attr9` 100 the memory demand is 1124.
void DrmRebalVm::SetFixedDemand(int32_t cpu, int32_t mem) {
   _cpuActiveAdjusted = cpu;
   _cpuStat14Adjusted = cpu;
   _demandUpper[kDrmCpu] = cpu;
   _demandLower[kDrmCpu] = cpu;
   for (int32_t& h : _cpuHistory) {
      h = cpu;
   }
   _memShares1 = mem;
   _memShares2 = mem;
   _memActiveClamped = mem;
   _demandUpper[kDrmMem] = mem;
   _demandLower[kDrmMem] = mem;
   _memConsumed = _vm->_memSizeMb;
   _memDemand = _vm->_attr9 + mem;
   for (int32_t& h : _memHistory) {
      h = _vm->_attr9 + mem;
   }
   _stablePeriod[kDrmCpu] = 0.0f;
   _stablePeriod[kDrmMem] = 0.0f;
}

// The snapshot's switch is read on each call, so turning it off there stops the prediction at
// once. A clone keeps the source's snapshot pointer.
bool DrmRebalVm::UsesPrediction() const {
   return _proactiveEnabled && _algorithm != nullptr && _algorithm->_proactive && _hasPrediction;
}

int32_t DrmRebalVm::GetCappedFigure(int i, int rsc) const {
   if (rsc == kDrmCpu) {
      int32_t history = _cpuHistory[i];
      if (UsesPrediction()) {
         history = std::max(history, _predictedCpu);
      }
      // A forecast can lift the history but not the range: history 1800 and forecast 2600 under a
      // range of 2400 give 2400.
      return std::min(GetRange(_ranges, 0).value, history);
   }
   int32_t history = _memHistory[i] + _memOverhead;
   if (UsesPrediction()) {
      history = std::max(history, _predictedMem);
   }
   return std::min(GetRange(_ranges, 6).value, history);
}

// A powering-on VM does not count as running. Hosts pass this answer to `_capacity` on both adding
// and removing, so the state should be the same at both times.
bool IsRunningState(const DrmRebalVm& view) {
   return view._state == kDrmPoweredOn || view._state == kDrmMoved || view._state == kDrmSpare;
}

} // namespace Lodar
