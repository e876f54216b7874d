// Resource-setting ranges of VM and group views, peak loads and cluster demand sums.
#include "qor/lodar/algo/drmSettingRange.h"

#include "lib/log/panic.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmFeatures.h"
#include "qor/lodar/algo/drmGoodness.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmMemOverhead.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmRangeDistribution.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmSpi.h"

#include <algorithm>
#include <cstdint>

namespace Lodar {

namespace {

// Turns reservations, limits, shares and demand into one range per kind for VMs and groups, and
// keeps the peak loads and demand sums of the cluster. ComputeRangesOfKind drives the range work
// for one kind: VM ranges first, then each group's own settings, then sums up the tree and a
// distribution back down from the root. Kinds must be computed in ascending order, because later
// ones read the values of kinds 0, 5 and 6 from the same VM. Sums and products are formed in 64
// bits and saturated to 32, so large or unlimited settings do not wrap.
int32_t Sat(int64_t x) {
   return static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

// The value starts at the minimum and is cut to the maximum; min itself is left alone. With min
// 500 and max 300 the value is 300. It has to be repeated whenever min or max changes.
void Clamp(DrmSettingRange& range) {
   range.value = std::min(range.max, range.min);
}

int32_t ReservationOf(const DrmAlloc& alloc, int rsc) {
   const DrmResourceAlloc& a = alloc.Get(rsc);
   return a.reservationSet ? a.reservation : 0;
}

int32_t LimitOf(const DrmAlloc& alloc, int rsc) {
   const DrmResourceAlloc& a = alloc.Get(rsc);
   return a.limitSet ? a.limit : kDrmNoLimit;
}

const DrmSettingRange& Kind(const DrmRebalVm& vm, int kind) {
   return GetRange(vm._ranges, kind);
}

DrmSettingRange CpuBase(const DrmRebalVm& vm, int32_t maxCoreMhz) {
   const int32_t reservation = ReservationOf(vm._alloc, kDrmCpu);
   const int32_t limit = LimitOf(vm._alloc, kDrmCpu);
   DrmSettingRange range;
   // The reservation wins over both caps: 4 vCPUs at 2500 MHz with a limit of 8000 give 8000, but
   // a reservation of 9000 lifts max to 9000. The value can therefore equal the reservation
   // without a Clamp.
   range.max =
       std::max(Sat(std::min<int64_t>(int64_t{vm.GetNumVcpus()} * maxCoreMhz, limit)), reservation);
   range.min = reservation;
   range.value = reservation;
   range.shares = vm._alloc.GetShares(kDrmCpu, vm.GetSize(kDrmCpu));
   return range;
}

DrmSettingRange MemBase(const DrmRebalVm& vm) {
   const int32_t overhead = vm.Vm().GetEffectiveValue();
   DrmSettingRange range;
   // Limit and reservation cover only the VM's own memory, so the overhead goes on top of both:
   // overhead 100, reservation 1024 and limit 4096 give 1124 to 4196.
   range.max = Sat(int64_t{overhead} + LimitOf(vm._alloc, kDrmMem));
   range.min = Sat(int64_t{overhead} + ReservationOf(vm._alloc, kDrmMem));
   Clamp(range);
   range.shares = vm._alloc.GetShares(kDrmMem, vm.GetSize(kDrmMem));
   return range;
}

// The overhead a VM may reach: its overhead or its default plus the growth allowance.
int32_t GrownOverhead(const DrmRebalVm& vm) {
   return std::max(vm.Vm().GetEffectiveValue(), vm._memOverheadGrowth + vm.Vm()._memOverheadMb);
}

DrmSettingRange MemDemand(const DrmRebalVm& vm, const DrmOptions& options, int32_t x) {
   DrmSettingRange range = MemBase(vm);
   range.demand = static_cast<float>(x);
   range.idleFactor = IdleTaxFactor(options.GetIntOption(kOptIdleTax));
   // Replaces the base maximum with one that leaves room for overhead growth; the minimum still
   // uses the current overhead. Capping at kDrmNoLimit keeps an unset limit from growing past that
   // mark.
   range.max = Sat(std::min<int64_t>(
       int64_t{GrownOverhead(vm)} + LimitOf(vm._alloc, kDrmMem) + vm.Vm()._attr9, kDrmNoLimit));
   Clamp(range);
   return range;
}

// Kinds 8 and 10: the demand range under the cap of kind 6.
DrmSettingRange CappedMemDemand(const DrmRebalVm& vm, const DrmOptions& options, int32_t active,
                                int32_t demand) {
   DrmSettingRange range = MemDemand(vm, options, active);
   if (vm.IsSpare()) {
      range.max = 0;
   } else {
      range.max = Sat(std::min<int64_t>(range.max, int64_t{GrownOverhead(vm)} + demand));
   }
   // Kinds 5 and 6 of this VM must already be final: one supplies the minimum, the other caps the
   // maximum.
   range.min = Kind(vm, 5).value;
   range.max = std::min(range.max, Kind(vm, 6).value);
   Clamp(range);
   return range;
}

// Kind 5. The minimum is the reservation plus the larger of current and default overhead; the
// maximum also allows for growth. With reservation 1000, current overhead 80, default 100, growth
// 50 and no limit, the range is 1100 to 1150 and the value 1100. A spare VM gets a single point
// instead.
DrmSettingRange MemOverheadRange(DrmRebalVm& vm, const DrmModule& module) {
   const DrmOptions& options = module.GetOptions();
   DrmSettingRange range = MemDemand(vm, options, vm._memOverhead);
   const DrmVm& drmVm = vm.Vm();
   const int32_t reservation = ReservationOf(vm._alloc, kDrmMem);
   if (vm.IsSpare()) {
      range.max = std::min(range.max, vm.GetMin(kDrmMem));
      range.min = range.max;
      range.value = range.max;
      return range;
   }
   range.min = std::max(Sat(int64_t{drmVm.GetEffectiveValue()} + reservation),
                        Sat(int64_t{reservation} + drmVm._memOverheadMb));
   int64_t u = int64_t{vm._memOverheadGrowth} + reservation + drmVm._memOverheadMb;
   // A VM on the move may need more memory on its target than growth alone allows, so the estimate
   // can raise the maximum but not lower it. With unknown hosts, or once the move has settled,
   // growth alone decides.
   if (vm._state == kDrmMoved && module._spi != nullptr && module._spi->_domain) {
      const DrmDomainConfig& domain = *module._spi->_domain;
      const DrmHost* current = domain.GetHost(vm.GetHostId());
      const DrmHost* target = domain.GetHost(vm.GetTargetHostId());
      const bool settled = drmVm._powerState == kDrmMoved && vm.GetHostId() == vm.GetTargetHostId();
      if (current != nullptr && target != nullptr && !settled) {
         u = std::max<int64_t>(u, int64_t{reservation} + EstimateMemoryNeed(module, drmVm, current,
                                                                            target,
                                                                            vm._memOverheadGrowth));
      }
   }
   range.max = Sat(std::min<int64_t>(std::max<int64_t>(u, range.min), range.max));
   Clamp(range);
   return range;
}

} // namespace

bool IsDemandKind(int kind) {
   return kind == 0 || kind == 5 || kind == 6 || kind == 8 || kind == 9;
}

float IdleTaxFactor(int32_t percent) {
   if (percent == 0 || percent == 100) {
      return 0.0f;
   }
   return 100.0f / static_cast<float>(100 - percent);
}

// Value beyond the demand counts extra, which lowers the ratio of idle owners. With value 199,
// demand 99 and an idle tax of 75 percent (factor 4), the idle 100 adds 100 * 400 / 100 = 400, so
// 1198 shares give 2.0 per unit instead of about 6.0.
float SharesPerValue(const DrmSettingRange& range, int kind) {
   if (range.value == 0) {
      return 100000000.0f;
   }
   float v = static_cast<float>(range.value);
   if (IsDemandKind(kind)) {
      const float d = range.demand;
      const float x = v - d;
      // A demand of -1 would divide by zero; the idle part is then left untaxed.
      if (x > 0.0f && d + 1.0f != 0.0f) {
         v += x * (range.idleFactor * x) / (d + 1.0f);
      }
   }
   return static_cast<float>(range.shares) / v;
}

// Negative kinds fall back to kind 5 too, so the index stays inside the array.
DrmSettingRange& GetRange(DrmRangeBlock& block, int kind) {
   return block.kinds[kind >= 0 && kind < kDrmNumRangeKinds ? kind : 5];
}

const DrmSettingRange& GetRange(const DrmRangeBlock& block, int kind) {
   return block.kinds[kind >= 0 && kind < kDrmNumRangeKinds ? kind : 5];
}

void AddToValue(DrmSettingRange& range, int32_t delta) {
   range.value += delta;
}

// Builds the result in a local copy and stores it last, since range usually lies in the same block
// that Kind reads.
void ComputeVmRange(DrmSettingRange& range, DrmRebalVm& vm, const DrmModule& module, int kind,
                    int32_t maxCoreMhz) {
   const DrmOptions& options = module.GetOptions();
   const bool spare = vm.IsSpare();
   const bool capAtDemand = options.GetBoolOption(kOptCapRpReservationAtDemand);
   DrmSettingRange r;
   switch (kind) {
   case 0:
      r = CpuBase(vm, maxCoreMhz);
      if (options.GetBoolOption(kOptAllowUnlimitedCpuLimitForVms)) {
         r.max = LimitOf(vm._alloc, kDrmCpu);
         // The plain limit can lie below the reservation that CpuBase had guaranteed, so the value
         // must be cut again.
         Clamp(r);
      }
      r.demand = static_cast<float>(
          std::min<int64_t>(int64_t{vm.GetCpuStat14Adjusted()} + vm._cpuMaxFigure, r.max));
      r.idleFactor = IdleTaxFactor(options.GetIntOption(kOptIdleTax));
      break;
   case 1:
      r = CpuBase(vm, maxCoreMhz);
      break;
   case 2:
      r = CpuBase(vm, maxCoreMhz);
      // Caps by actual use: reservation 2000, active 1500 and a kind 0 value of 2500 give max and
      // value 1500, while min stays 2000.
      r.max = std::min({r.max, vm._cpuActiveAdjusted, Kind(vm, 0).value});
      Clamp(r);
      break;
   case 3:
      r = CpuBase(vm, maxCoreMhz);
      r.max = std::min(r.max, Kind(vm, 0).value);
      if (!spare) {
         if (capAtDemand) {
            // The cap does not go below the reservation: with reservation 1000, active 600 caps
            // max at 1000 and active 3000 at 3000.
            r.max = std::min(r.max, std::max(r.min, vm._cpuActiveAdjusted));
         }
         r.value = std::min(r.max, r.value);
      } else {
         r.max = r.min = r.value = std::min(r.max, r.min);
      }
      break;
   case 4:
      r = CpuBase(vm, maxCoreMhz);
      r.max =
          std::min({r.max, std::max(vm._predictedCpu, vm._cpuActiveAdjusted), Kind(vm, 0).value});
      Clamp(r);
      break;
   case 5:
      r = MemOverheadRange(vm, module);
      break;
   case 6:
      r = MemDemand(vm, options, Sat(int64_t{vm._memStat21} + vm._memActiveClamped));
      r.min = std::max(r.min, Kind(vm, 5).value);
      Clamp(r);
      break;
   case 7:
      r = MemBase(vm);
      break;
   case 8:
      r = CappedMemDemand(vm, options, vm._memActiveClamped, vm._memDemand);
      break;
   case 9:
      r = MemDemand(vm, options, vm._memActiveClamped);
      r.demandFloor = vm._memDemand;
      if (spare) {
         r.min = r.max = r.value = Kind(vm, 5).value;
         break;
      }
      r.min = Kind(vm, 5).value;
      r.max = std::min(r.max, Kind(vm, 6).value);
      // Raising the floor to min first keeps the demand cap below from pushing max under min: min
      // 1100 and demand 800 cap at 1100, not 800.
      r.demandFloor = std::max(r.demandFloor, r.min);
      if (capAtDemand) {
         r.max = std::min(r.max, r.demandFloor);
      }
      Clamp(r);
      break;
   case 10: {
      const int32_t predicted = std::max(vm._predictedMem, vm._memDemand);
      r = CappedMemDemand(vm, options, predicted, predicted);
      break;
   }
   default:
      NOT_REACHED();
   }
   range = r;
}

void ComputeGroupRange(DrmSettingRange& range, const DrmRebalGroup& group, const DrmModule& module,
                       int kind) {
   const bool root = group.IsRoot();
   const int rsc = kind <= 4 ? kDrmCpu : kDrmMem;
   const bool strict = !(kind == 1 || kind == 7);
   DrmSettingRange r;
   const DrmResourceAlloc& a = group._alloc.Get(rsc);
   // Kinds 1 and 7 ignore the root's limit; the other kinds honour it.
   r.max = (!a.limitSet || (!strict && root)) ? kDrmNoLimit : a.limit;
   r.min = a.reservationSet ? a.reservation : 0;
   r.value = 0;
   r.shares = group._alloc.GetShares(rsc, group.GetSize(rsc));
   if (IsDemandKind(kind) || kind == 10) {
      r.demand = 0.0f;
      r.idleFactor = IdleTaxFactor(module.GetOptions().GetIntOption(kOptIdleTax));
   }
   switch (kind) {
   case 3:
      if (root) {
         r.min = 0;
      }
      break;
   case 5:
      if (root) {
         r.min = 0;
         r.value = 0;
      } else if (a.expandable <= 0) {
         // A group that may not expand cannot pass on more than it reserves. With a reservation of
         // 2000 and children summing to 3000, AggregateChildren then stops at 2000.
         r.max = std::min(r.max, r.min);
      }
      break;
   case 9:
      r.demandFloor = 0;
      if (root) {
         r.min = 0;
         r.value = 0;
      }
      break;
   default:
      break;
   }
   range = r;
}

// Expects the group's own settings in range and finished ranges in the children, so subgroups must
// be aggregated before their parent. With min 1000 and max 5000, child values totalling 700 give
// 1000 and 6000 give 5000.
void AggregateChildren(DrmSettingRange& range, const DrmRebalGroup& group, int kind) {
   int64_t smax = 0;
   int64_t svalue = 0;
   float sdemand = 0.0f;
   for (const Pelion::Ref<DrmNode>& child : group._children) {
      const DrmSettingRange& c = ChildRange(*child, kind);
      smax = std::min<int64_t>(smax + c.max, kDrmNoLimit);
      svalue += c.value;
      sdemand += c.demand;
   }
   // Kind 5 keeps the group's own maximum; elsewhere a group cannot take more than its children
   // can together.
   if (kind != 5) {
      range.max = Sat(std::min<int64_t>(range.max, smax));
   }
   range.value = Sat(std::min<int64_t>(range.max, std::max<int64_t>(svalue, range.min)));
   if (IsDemandKind(kind)) {
      range.demand = sdemand;
   }
}

void ComputeRangesOfKind(DrmRebalanceAlgorithm& algorithm, int kind) {
   // With the feature off, the ranges of these two kinds, which use predicted figures, stay as
   // they were.
   if ((kind == 4 || kind == 10) && !DrmFeatureEnabled(74)) {
      return;
   }
   const DrmModule& module = *algorithm._module;
   for (const auto& [id, vm] : algorithm._rebalVms) {
      ComputeVmRange(GetRange(vm->_ranges, kind), *vm, module, kind,
                     algorithm._clusterTotals.maxCoreMhz);
   }
   for (const auto& [id, group] : algorithm._rebalGroups) {
      ComputeGroupRange(GetRange(group->_ranges, kind), *group, module, kind);
   }
   if (algorithm._rootGroup != nullptr) {
      // The order matters: the root's value rests on the sums from below, and the distribution
      // starts from that value.
      AggregateGroupRanges(algorithm, *algorithm._rootGroup, kind);
      SetRootRangeValue(algorithm, kind);
      DistributeRangesDown(algorithm, *algorithm._rootGroup, kind);
   }
}

// Example with 4 vCPUs, 2500 MHz per core, hint 3000 and threshold 90: the cap is 12000 and the
// cores make 10000, so active 9200 (92 percent) becomes 12000 while 5000 stays 5000.
int32_t AdjustActiveMhz(int32_t active, int32_t numVcpus, int32_t mhzPerCore, int32_t hostMhzHint,
                        int32_t pctThreshold) {
   const int32_t cap = Sat(int64_t{hostMhzHint} * numVcpus);
   const int64_t coresMhz = int64_t{mhzPerCore} * numVcpus;
   // Without a known speed or vCPUs the percentage means nothing; only the cap applies.
   if (pctThreshold != 125 && coresMhz != 0 &&
       100.0 * active / static_cast<double>(coresMhz) >= pctThreshold) {
      DrmLog(32,
             "AdjustActiveMhz: got active (%1) at high percent of current host, adjusting to "
             "max (%2)",
             active, cap);
      return cap;
   }
   if (active > cap) {
      DrmLog(32, "AdjustActiveMhz: got active (%1) > max (%2); adjusting", active, cap);
      return cap;
   }
   return active;
}

// Holds c + a - b between d - b (at least 0) and d, then cuts it to e, which wins even over the
// lower bound. For a 30, b 20, c 50, d 100, e 70: 60 is raised to 80, then cut to 70.
int32_t ClampFigure(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
   const int64_t low = std::max<int64_t>(int64_t{d} - b, 0);
   const int64_t t = int64_t{c} + a - b;
   const int64_t v = t < low ? low : std::min<int64_t>(t, d);
   return Sat(std::min<int64_t>(v, e));
}

void ComputeMaxLoads(DrmRebalanceAlgorithm& algorithm) {
   for (int32_t r : algorithm._resources) {
      float peak = 0.0f;
      for (const auto& [id, host] : algorithm._rebalHosts) {
         peak = std::max(peak, host->NormalizedLoad(r, algorithm._noHostStats, 0));
      }
      algorithm._peakNormalizedLoad[r] = peak;
   }
}

void UpdateMaxLoads(DrmRebalanceAlgorithm& algorithm, const DrmGoodnessChange changes[5]) {
   for (int32_t r : algorithm._resources) {
      float& peak = algorithm._peakNormalizedLoad[r];
      // When the source host held the peak and dropped, another host may now lead, which only a
      // full rescan can tell. The hosts must already reflect the move by then. In other cases the
      // destination's new load is the only one that can raise the peak.
      if (changes[r].srcOld >= peak && peak > changes[r].srcNew) {
         ComputeMaxLoads(algorithm);
         continue;
      }
      peak = std::max(peak, changes[r].dstNew);
   }
}

void RefreshHostAccounts(DrmRebalanceAlgorithm& algorithm) {
   for (const auto& [id, host] : algorithm._rebalHosts) {
      RecomputeCountedMins(*host);
   }
}

// Adds onto the existing sums without clearing them, so they must be zero beforehand or VMs are
// counted twice.
void SumVmFigures(DrmRebalanceAlgorithm& algorithm) {
   for (const auto& [id, vm] : algorithm._rebalVms) {
      for (int32_t r : algorithm._resources) {
         int32_t& sum0 = algorithm._cappedDemandSum0[r];
         int32_t& sum3 = algorithm._cappedDemandSum3[r];
         int32_t& sum2 = algorithm._cappedDemandSum2[r];
         sum0 = Sat(int64_t{sum0} + vm->GetCappedFigure(0, r));
         sum3 = Sat(int64_t{sum3} + vm->GetCappedFigure(3, r));
         sum2 = Sat(int64_t{sum2} + vm->GetCappedFigure(2, r));
      }
   }
}

} // namespace Lodar
