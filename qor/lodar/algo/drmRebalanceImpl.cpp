// The rebalance algorithm object: construction and initialisation.
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include "pelion/core/SystemFactory.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmFeatures.h"
#include "qor/lodar/algo/drmMemOverhead.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmMoveBookkeeping.h"
#include "qor/lodar/algo/drmMoveChoice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Lodar {

namespace {

// Ascending, with NaN first so that the order stays strict and weak.
bool FloatLess(float a, float b) {
   // A plain `<` is false both ways against NaN, which makes NaN equivalent to 1 and to 2 although
   // 1 < 2. std::sort does not allow such an order.
   if (std::isnan(a) || std::isnan(b)) {
      return std::isnan(a) && !std::isnan(b);
   }
   return a < b;
}

} // namespace

// The steps build on each other: HostPass gathers the cluster totals, and VmPass reads them to
// work out demands and the average migration time, which the move limit below needs. Goodness
// values and ranges are not computed here but in InitializeStatistics.
DrmRebalanceAlgorithm::DrmRebalanceAlgorithm(DrmModule* module, DrmDomainConfig* domain,
                                             DrmDomainStats* stats)
    : DrmSnapshot(module, domain, stats) {
   const DrmOptions& options = Options();
   _clusterTotals.Reset();
   Pelion::System::GetSystemFactory()->CreateRWLock(1, _lock);
   _clusterTotals.SetLimits(options);

   HostPass();
   VmPass();
   ComputeMinGoodness(*this);

   // Zero or a negative option is an exact limit given by its absolute value, so -3 allows 3 moves
   // and 0 allows none. A positive option is a lower bound that short migrations can raise.
   const int32_t maxMoves = options.GetIntOption(kOptMaxMovesPerHost);
   _maxMovesPerHost = maxMoves;
   if (maxMoves <= 0) {
      // INT32_MIN has no positive counterpart; the largest limit stands in for it.
      _maxMovesPerHost = maxMoves == INT32_MIN ? INT32_MAX : -maxMoves;
   } else if (_poweredOnVmCount > 0 && _avgMigrationTime > 0.0f) {
      // Half the average migration time, cut to a whole number. With an average of 45 and an
      // interval of 300, d is 22 and q is 13: an option of 8 is raised to 13, while an option of
      // 20 stays.
      const auto d = static_cast<uint32_t>(static_cast<int64_t>(_avgMigrationTime * 0.5));
      // An average below 2 gives 0 here, and the division must then be skipped.
      if (d > 0) {
         const uint32_t q = static_cast<uint32_t>(DrmIntervalSecs(*module)) / d;
         if (q > static_cast<uint32_t>(maxMoves)) {
            _maxMovesPerHost = static_cast<int32_t>(std::min<uint32_t>(q, INT32_MAX));
         }
      }
   }

   AttachVmsToHosts(*this);
   BuildAffinityGroups(*this);
   _checkPairwise = options.GetBoolOption(kOptCheckPairwiseImbalance);
}

DrmRebalanceAlgorithm::~DrmRebalanceAlgorithm() {
   _lock = nullptr;
   _hostMoveCounts.clear();
}

void DrmRebalanceAlgorithm::HostPass() {
   const DrmOptions& options = Options();
   int64_t shareSum = 0;
   int64_t hosts = 0;
   for (const auto& [id, view] : _rebalHosts) {
      DrmHost* host = view->_host;
      // A host in state 3 adds nothing to totals or capacities, yet it still gets a move counter
      // and takes part in the CPU share average below.
      if (host->_state != 3) {
         _clusterTotals.AddHost(*host);
         const int32_t state = host->GetState();
         for (int32_t r : _resources) {
            _totalCapacity[r] += host->_capacity[r];
            if (state == 1 || state == 6) {
               _poweredOnCapacity[r] += host->_capacity[r];
            }
         }
         _noHostStats = !view->ApplyHostStats(*this);
         view->_capacity = HostCapacity(host, options, _avgVmsPerHost);
      }
      _hostMoveCounts[id] = {0, 0};
      // Each term is cut to a whole number before averaging. Two hosts with 2400 and 3000 MHz
      // cores give 720 and 900, an average of 810 and a share of 811; with no hosts the share is
      // 1.
      shareSum += static_cast<int64_t>(0.3 * host->_cpuMhzPerCore);
      ++hosts;
   }
   // Without hosts there is nothing to average over.
   _cpuShareMhz = static_cast<int32_t>((hosts == 0 ? 0 : shareSum / hosts) + 1);
}

void DrmRebalanceAlgorithm::VmPass() {
   const DrmOptions& options = Options();
   std::vector<float> samples[kDrmNumResources];
   double migrationSum = 0.0;
   int32_t migrationCount = 0;
   int64_t idle = 0;
   for (const auto& [id, view] : _rebalVms) {
      const int32_t st = view->_state;
      const DrmVm& vm = view->Vm();
      if (st == kDrmPoweredOn || st == kDrmMoved) {
         view->ComputeDemand(*this, _clusterTotals.maxCoreMhz);
      } else if (st == kDrmPoweringOn) {
         // A VM that is powering on gets a demand figured from its size. The core speed is that of
         // the target host, or the cluster average if no target is set or found, or 0 if the
         // cluster has no cores.
         int32_t mhz = 0;
         const DrmRebalHost* target =
             view->GetTargetHostId() != kDrmNoId ? FindHost(view->GetTargetHostId()) : nullptr;
         if (target != nullptr) {
            mhz = target->_host->_cpuMhzPerCore;
         } else if (_clusterTotals.totalCores != 0) {
            mhz = _clusterTotals.totalCpuCapacityMhz / _clusterTotals.totalCores;
         }
         // Multiplied in 64 bits and divided last. At 20 percent, 4 vCPUs on 2500 MHz cores count
         // as 2000 MHz.
         const int64_t cpu =
             int64_t{options.GetIntOption(kOptPowerOnFakeActiveCpuPct)} * vm._numVcpus * mhz / 100;
         const int64_t mem =
             int64_t{options.GetIntOption(kOptPowerOnFakeActiveMemPct)} * vm._memSizeMb / 100;
         view->SetFixedDemand(static_cast<int32_t>(cpu), static_cast<int32_t>(mem));
      } else if (st == kDrmSpare || vm.HoldsReservationWhileOff()) {
         view->SetFixedDemand(0, 0);
      }
      if (IsRunningState(*view)) {
         _clusterTotals.AddVm(vm);
      }
      if (st == kDrmPoweredOn || st == kDrmMoved || st == kDrmPoweringOn) {
         for (int32_t r : _resources) {
            // A VM that is powering on enters as 0, so it counts in the sample size and pulls the
            // percentile down.
            samples[r].push_back(st == kDrmPoweringOn ? 0.0f : view->_stablePeriod[r]);
         }
         // VMs without a positive time are left out of the average instead of lowering it.
         if (view->GetMigrationTime() > 0.0f) {
            migrationSum += view->GetMigrationTime();
            ++migrationCount;
         }
         ++_poweredOnVmCount;
         idle += int64_t{view->GetConsumedMemory()} + view->GetMemoryOverheadEstimate() -
                 view->GetActiveMemory();
      }
   }

   // A threshold outside 0..5 would put the percentile outside the samples.
   const int64_t percentile =
       std::clamp<int64_t>((5 - int64_t{_domain->_threshold}) *
                               options.GetIntOption(kOptPowerPerformancePercentileMultiplier),
                           0, 100);
   for (int32_t r : _resources) {
      std::vector<float>& list = samples[r];
      if (list.empty()) {
         continue;
      }
      std::sort(list.begin(), list.end(), FloatLess);
      // The rank is rounded down. Threshold 3 with a multiplier of 10 gives percentile 20; with 11
      // samples the product is 200 and the index 2, the third smallest value.
      const auto product = static_cast<uint32_t>((list.size() - 1) * percentile);
      const size_t i = std::min<size_t>(static_cast<size_t>(product / 100.0), list.size() - 1);
      _stablePeriodPercentile[r] = list[i];
   }
   // With no usable time the average stays 0, which makes the constructor keep the configured move
   // limit.
   if (migrationCount > 0) {
      _avgMigrationTime = static_cast<float>(migrationSum / migrationCount);
   }
   if (_poweredOnVmCount > 0) {
      _avgIdleMemory = static_cast<int32_t>(idle / _poweredOnVmCount);
   }
}

void DrmRebalanceAlgorithm::InitializeStatistics() {
   for (int kind = 0; kind < kDrmNumRangeKinds; ++kind) {
      if ((kind == 4 || kind == 10) && !DrmFeatureEnabled(74)) {
         continue;
      }
      ComputeRangesOfKind(*this, kind);
   }
   // The sums are renewed before RecomputeGoodness asks the same views for their normalized loads.
   for (const auto& [id, view] : _rebalHosts) {
      view->RecomputeSums();
   }
   RecomputeGoodness();
   ComputeMaxLoads(*this);
   SumVmFigures(*this);
}

void DrmRebalanceAlgorithm::RecomputeGoodness() {
   if (_rebalHosts.empty()) {
      return;
   }
   // The exclusion depends on CPU being the first resource, but once on it applies to every
   // resource in the loop. The empty check guards the access to element 0.
   const bool exclude = Options().GetBoolOption(kOptExcludeFailoverHostFromSD) &&
                        !_resources.empty() && _resources[0] == kDrmCpu;
   for (int32_t r : _resources) {
      std::vector<float> loads;
      loads.reserve(_rebalHosts.size());
      for (const auto& [id, view] : _rebalHosts) {
         // Only hosts in state 1 count here, whereas `_poweredOnCapacity` also includes state 6.
         if (view->_hostState != 1 || (exclude && view->_host->_refusesPlacement)) {
            continue;
         }
         loads.push_back(view->NormalizedLoad(r, _noHostStats, 0));
      }
      if (_goodness[r]) {
         _goodness[r]->Compute(loads);
      }
   }
}

void DrmRebalanceAlgorithm::RecomputeAfterHostChange() {
   RecomputeGoodness();
   ComputeMinGoodness(*this);
}

// With `initialise` false, only the constructor's passes have run, and the caller must call
// InitializeStatistics before relying on ranges or goodness. The headroom table is built last, and
// does not depend on that flag.
void CreateRebalanceAlgorithm(DrmModule* module, DrmDomainConfig* domain, DrmDomainStats* stats,
                              bool initialise, Pelion::Ref<DrmRebalanceAlgorithm>& out) {
   out = new DrmRebalanceAlgorithm(module, domain, stats);
   if (initialise) {
      out->InitializeStatistics();
   }
   if (module->_networkAware) {
      BuildHostHeadroom(*out);
   }
}

} // namespace Lodar
