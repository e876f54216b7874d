// The host view: adding and removing VM views, host statistics and the fit test.
#include "qor/lodar/algo/drmRebalHost.h"

#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmFeatures.h"
#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Lodar {

namespace {

// Keeps a host's sums of what the VM views on it reserve and demand, so that fit and load can be
// answered without walking the VMs. The constructor copies the host's capacities, and AddVm and
// RemoveVm move a view's figures in and out of the sums, the map and `_capacity` together.
// RemoveVm asks the view for its figures afresh, so these must not change while it is counted, or
// the sums drift until RecomputeSums rebuilds two of them. ApplyHostStats supplies the capacity
// that NormalizedLoad divides by.
void SubtractFloored(int32_t& sum, int32_t amount) {
   // The subtraction is done in 64 bits so it cannot overflow before the floor applies: 100 less
   // 150 gives 0, not -50.
   sum = static_cast<int32_t>(std::max<int64_t>(int64_t{sum} - amount, 0));
}

// The running minimum of stable periods: the first value, then any smaller positive one.
void TakeStablePeriod(float& minimum, float value) {
   // A negative minimum means no value was taken yet. Starting from -1, the values 300, 0, 120
   // leave 300, 300, 120: a later 0 is passed over.
   if (minimum < 0.0f || (value > 0.0f && value < minimum)) {
      minimum = value;
   }
}

} // namespace

DrmResourceProvider::DrmResourceProvider(const DrmHost& host)
    : DrmObject(host.GetId(), host._moRef, host.GetName()) {
   ResetFigures();
}

void DrmResourceProvider::ResetFigures() {
   for (int r = 0; r < kDrmNumResources; ++r) {
      _cappedDemand[r] = 0;
      _demandLower[r] = 0;
      _demandUpper[r] = 0;
      _reservationCapacity[r] = 0;
      _reserved[r] = 0;
      _nodeFigure[r] = 0;
      _nodeFigureCounted[r] = 0;
      _avgUserAvail[r] = 0;
      _rawCapacity[r] = 0;
   }
   _hostState = 1;
}

// The base constructor has already zeroed the figures, so the state and capacities must be set
// here in the body. `_avgUserAvail` stays 0 until ApplyHostStats succeeds.
DrmRebalHost::DrmRebalHost(DrmHost* host, const DrmModule* module, DrmSnapshot* snapshot)
    : DrmResourceProvider(*host), _host(host), _capacity(host, module->GetOptions(), 0.0f) {
   _module = module;
   _snapshot = snapshot;
   _hostState = host->GetState();
   _resources = {kDrmCpu, kDrmMem};
   for (int r = 0; r < kDrmNumResources; ++r) {
      _minStablePeriod[r] = -1.0f;
   }
   for (int r : _resources) {
      _rawCapacity[r] = host->_rawCapacity[r];
      _reservationCapacity[r] = host->_capacity[r];
   }
}

Pelion::Ref<DrmResourceProvider> DrmRebalHost::Clone() const {
   return CloneHost();
}

Pelion::Ref<DrmRebalHost> DrmRebalHost::CloneHost() const {
   // The copied map refers to the same VM views as the source host, so a change to a view shows
   // through both until RebindHostVms points the entries elsewhere.
   return new DrmRebalHost(*this);
}

uint64_t DrmRebalHost::FindVmIn(const DrmIdSet& ids) const {
   for (const auto& [id, view] : _vms) {
      // The map is ordered by id, so the first match is also the smallest.
      if (ids.count(id) != 0) {
         return id;
      }
   }
   return kDrmNoId;
}

// With `count` false, `_reserved` and `_cappedDemand` are left for RecomputeSums to fill. RemoveVm
// subtracts from both in either case, so fill them before removing a VM.
void DrmRebalHost::AddVm(DrmRebalVm* vm, bool count, bool countSecond) {
   const bool spare = vm->IsSpare();
   for (int r : _resources) {
      _nodeFigure[r] += vm->GetMin(r);
      if (count) {
         _reserved[r] += vm->GetDemandOnHost(r, *this);
         _cappedDemand[r] += vm->GetCappedDemand(r);
      }
      // A spare VM weighs on the reserved and capped sums but stays out of the demand band, the
      // counted minimum and the stable period.
      if (!spare) {
         if (countSecond) {
            _nodeFigureCounted[r] += vm->GetMin(r);
         }
         TakeStablePeriod(_minStablePeriod[r], vm->_stablePeriod[r]);
         _demandLower[r] += vm->GetDemandLower(r);
         _demandUpper[r] += vm->GetDemandUpper(r);
      }
   }
   // An entry with the same id is replaced while its figures stay in the sums, so a VM already on
   // the host must be removed before it is added again.
   _vms[vm->GetId()] = vm;
   _capacity.AddVm(&vm->Vm(), count, spare, IsRunningState(*vm));
   if (count && _module->_networkAware) {
      _netSum0 += vm->GetNetworkFigure(0);
      _netSum1 += vm->GetNetworkFigure(1);
   }
}

void DrmRebalHost::RemoveVm(DrmRebalVm* vm, bool countSecond) {
   // The caller's reference may be the map's only one.
   Pelion::Ref<DrmRebalVm> keep(vm);
   const bool spare = vm->IsSpare();
   for (int r : _resources) {
      SubtractFloored(_cappedDemand[r], vm->GetCappedDemand(r));
      SubtractFloored(_reserved[r], vm->GetDemandOnHost(r, *this));
      SubtractFloored(_nodeFigure[r], vm->GetMin(r));
      if (spare) {
         continue;
      }
      if (countSecond) {
         SubtractFloored(_nodeFigureCounted[r], vm->GetMin(r));
      }
      SubtractFloored(_demandLower[r], vm->GetDemandLower(r));
      SubtractFloored(_demandUpper[r], vm->GetDemandUpper(r));
      // The views are walked only if the leaving VM's period matches the minimum within 0.0001.
      // With a minimum of 60 and a leaving period of 300 the minimum stands.
      if (std::fabs(vm->_stablePeriod[r] - _minStablePeriod[r]) <= 0.0001f) {
         // Recomputed with the leaving VM still counted.
         float minimum = -1.0f;
         for (const auto& [id, other] : _vms) {
            // Entries can be empty after RebindHostVms, hence the null test here and in
            // RecomputeSums.
            if (other && !other->IsSpare()) {
               TakeStablePeriod(minimum, other->_stablePeriod[r]);
            }
         }
         _minStablePeriod[r] = minimum;
      }
   }
   _vms.erase(vm->GetId());
   _capacity.RemoveVm(&vm->Vm(), spare, IsRunningState(*vm));
   if (_module->_networkAware) {
      _netSum0 += vm->GetNetworkFigure(1) - vm->GetNetworkFigure(3) - vm->GetNetworkFigure(2);
      _netSum1 += vm->GetNetworkFigure(0) - vm->GetNetworkFigure(3) - vm->GetNetworkFigure(2);
   }
}

void DrmRebalHost::RecomputeSums() {
   for (int r : _resources) {
      int64_t reserved = 0;
      int64_t capped = 0;
      for (const auto& [id, vm] : _vms) {
         if (vm) {
            reserved += vm->GetDemandOnHost(r, *this);
            capped += vm->GetCappedDemand(r);
         }
      }
      // Two views of 1,500,000,000 each sum to 3,000,000,000 in 64 bits and are stored as
      // 2,147,483,647 instead of wrapping to a negative number.
      _reserved[r] = static_cast<int32_t>(std::clamp<int64_t>(reserved, INT32_MIN, INT32_MAX));
      _cappedDemand[r] = static_cast<int32_t>(std::clamp<int64_t>(capped, INT32_MIN, INT32_MAX));
   }
}

bool DrmRebalHost::HasCapacityFor(const DrmResourceConsumerInfo& consumer,
                                  FaultEntry& fault) const {
   if (_capacity.CheckConsumer(*this, consumer, fault)) {
      return true;
   }
   DrmLog(32, "%1 doesn't have enough capacity", GetName());
   return false;
}

int32_t DrmRebalHost::GetHostAttr7() const {
   return _host->_attr7;
}

// Without statistics for this host the earlier figures stay as they were. True means statistics
// were found, even if a sample was 0.
bool DrmRebalHost::ApplyHostStats(const DrmSnapshot& snapshot) {
   if (snapshot._stats == nullptr) {
      return false;
   }
   Pelion::Ref<DrmHostStats> stats;
   if (!snapshot._stats->FindHostStats(GetId(), stats)) {
      return false;
   }
   _avgUserAvail[kDrmCpu] = std::max(0, static_cast<int32_t>(stats->GetLatestSample(0)));
   _avgUserAvail[kDrmMem] = std::max(0, static_cast<int32_t>(stats->GetLatestSample(1)));
   // If either figure is 0, the caps and the network sums below are both skipped.
   if (_avgUserAvail[kDrmCpu] != 0 && _avgUserAvail[kDrmMem] != 0) {
      const int32_t uncapCpu = _host->_uncapRawCapacity[kDrmCpu];
      if (_avgUserAvail[kDrmCpu] > uncapCpu) {
         DrmLog(4, "Capacity Error for CPU: _avgUserAvail %1, UncapRawCapacity %2",
                _avgUserAvail[kDrmCpu], uncapCpu);
         _avgUserAvail[kDrmCpu] = uncapCpu;
      }
      if (_avgUserAvail[kDrmMem] > _rawCapacity[kDrmMem]) {
         DrmLog(4, "Capacity Error for MEM: _avgUserAvail %1, RawCapacity %2",
                _avgUserAvail[kDrmMem], _rawCapacity[kDrmMem]);
         _avgUserAvail[kDrmMem] = _rawCapacity[kDrmMem];
      }
      // Index 4 is read, so at least five histories are needed. The samples replace whatever AddVm
      // had summed up.
      if (DrmFeatureEnabled(53) && stats->_histories.size() > 4) {
         _netSum0 = static_cast<int32_t>(stats->GetLatestSample(3) / 1000.0f);
         _netSum1 = static_cast<int32_t>(stats->GetLatestSample(4) / 1000.0f);
      }
   }
   return true;
}

float DrmRebalHost::NormalizedLoad(int rsc, bool useSecondCapacity, int32_t delta) const {
   const int32_t capacity = useSecondCapacity ? _rawCapacity[rsc] : _avgUserAvail[rsc];
   // A capacity of 0 gives load 0, so a host without statistics reads as idle unless the raw
   // capacity is asked for.
   if (capacity == 0) {
      return 0.0f;
   }
   // `delta` tries out a change without storing it: a demand of 6000 with a delta of 2000 over a
   // capacity of 10000 gives 0.8.
   const int32_t used = static_cast<int32_t>(int64_t{_cappedDemand[rsc]} + delta);
   return static_cast<float>(std::max(used, 0)) / static_cast<float>(capacity);
}

} // namespace Lodar
