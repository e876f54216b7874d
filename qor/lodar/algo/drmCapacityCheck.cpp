// The capacity check: the root's demand against what the hosts offer.
#include "qor/lodar/algo/drmDomainConfig.h"

#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmPoolRepair.h"

#include <algorithm>
#include <limits>

namespace Lodar {

using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

int32_t DrmDomainConfig::GetTotalCapacity(DrmCapacity& total) const {
   total = DrmCapacity();
   int64_t sums[2] = {0, 0};
   for (const auto& host : _hostsWithStats) {
      sums[0] += host->_capacity[0];
      sums[1] += host->_capacity[1];
   }
   for (int r = 0; r < 2; ++r) {
      total[r] = static_cast<int32_t>(std::clamp<int64_t>(
          sums[r], std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
   }
   return total[0] < 1 || total[1] < 1 ? kDrmNoCapacity : kDrmDomainOk;
}

int32_t DrmDomainConfig::CheckCapacity(DrmUsage& usage, DrmFaultMap& faultMap) {
   DrmCapacity total;
   if (GetTotalCapacity(total) == kDrmNoCapacity) {
      return kDrmNoCapacity;
   }
   const bool anyPoweringOn =
       std::any_of(_vms.begin(), _vms.end(),
                   [](const Pelion::Ref<DrmVm>& vm) { return vm->_powerState == kDrmPoweringOn; });
   DrmGroup* root = _rootGroup.Get();
   bool fits = true;
   for (int r = 0; r < 2; ++r) {
      if (root != nullptr) {
         root->_alloc.Get(r).reservation = total[r];
         root->_alloc.Get(r).reservationSet = true;
         root->_alloc.SetLimit(r, Pelion::Optional<int64_t>(total[r]));
      }
      fits = fits && usage.reservations[r] <= total[r];
   }
   if (fits) {
      return kDrmDomainOk;
   }
   if (root != nullptr) {
      if (RemovePoweringOnVms(root, total.v, usage, faultMap)) {
         return kDrmDomainOk;
      }
      bool repaired = true;
      for (int r = 0; r < 2; ++r) {
         if (usage.reservations[r] > total[r]) {
            DrmLog(kLogWarning,
                   "CheckCapacity: group min sum exceeds capacity, rsc %1, reservations %2, "
                   "capacity %3",
                   DrmResourceName(r), usage.reservations[r], total[r]);
            repaired = RepairRedGroup(root, r, total[r], usage) && repaired;
         }
      }
      if (repaired) {
         return kDrmDomainOk;
      }
   }
   for (auto it = _spareVms.begin(); it != _spareVms.end();) {
      auto next = std::next(it);
      Pelion::Ref<DrmVm> vm = *it;
      int32_t worst = 0;
      if (DrmMaxResourceRatio32(total.v, usage.reservations, worst) <= 1.0f) {
         return kDrmDomainOk;
      }
      if (vm->GetMin(worst) > 0) {
         DrmLog(kLogWarning, "CheckCapacity: removing spare VM %1", vm->GetName());
         for (int r = 0; r < 2; ++r) {
            const int32_t m = vm->GetMin(r);
            usage.reservations[r] -= m;
            usage.vmReservations[r] -= m;
         }
         RemoveVm(vm.Get());
         _spareVms.erase(it);
      }
      it = next;
   }
   int32_t worst = 0;
   if (DrmMaxResourceRatio32(total.v, usage.reservations, worst) <= 1.0f) {
      return kDrmDomainOk;
   }
   DrmLog(kLogVerbose, anyPoweringOn ? "CheckCapacity: demand exceeds capacity"
                                     : "CheckCapacity: powered on VMs exceed capacity");
   return kDrmCapacityExceeded;
}

} // namespace Lodar
