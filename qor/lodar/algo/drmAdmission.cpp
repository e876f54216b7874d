// Admission control against the parent pools' available reservations.
#include "qor/lodar/algo/drmAdmission.h"

#include "qor/lodar/algo/drmGroup.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmUtil.h"
#include "qor/lodar/algo/drmVm.h"

#include <cstdint>
#include <map>
#include <set>

namespace Lodar {

namespace {

using FailedVms = std::set<Pelion::Ref<DrmVm>>;

} // namespace

// Works in three passes over the VMs in groups. The first computes, per pool and resource, what
// the pool would have if none of these VMs' mins were charged to it. The second cancels a VM whose
// own min exceeds that figure, and the third walks backwards cancelling VMs while their pool is
// still overdrawn. Faults are written last, from the sets of failed VMs.
void AdmissionControl(const DrmModule& module, const DrmInitPlaceGroupList& groups,
                      DrmFaultMap& faults, bool& admitted) {
   const std::vector<int32_t>& resources = module._resources;
   // Wider than the amounts themselves, so that many reservations cannot overflow the sum.
   std::map<uint64_t, std::map<int32_t, int64_t>> poolAvail;
   // Indexed by resource number, so the values in module._resources must lie within 0 to
   // kDrmNumResources - 1.
   FailedVms failed[kDrmNumResources];

   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      for (const Pelion::Ref<DrmInitPlaceVm>& entry : group->GetVms()) {
         const DrmVm& vm = *entry->_vm;
         const DrmGroup* pool = vm.GetParent();
         if (pool == nullptr) {
            continue;
         }
         auto& sums = poolAvail[pool->GetId()];
         for (int32_t r : resources) {
            // The pool's available amount is read once, for its first VM; the later ones just add
            // their min. With an available amount of -300 and mins of 500 and 400, the sum becomes
            // 600.
            auto [it, added] = sums.try_emplace(r, 0);
            if (added) {
               it->second = pool->GetAvailable(r, false);
            }
            it->second += vm.GetMin(r);
         }
      }
   }

   admitted = false;
   for (const Pelion::Ref<DrmInitPlaceGroup>& group : groups) {
      for (const Pelion::Ref<DrmInitPlaceVm>& entry : group->GetVms()) {
         DrmVm& vm = *entry->_vm;
         const DrmGroup* pool = vm.GetParent();
         if (pool == nullptr) {
            continue;
         }
         // Both loops walk the same VMs and resources, so the entry is already there and at()
         // finds its key.
         const auto& sums = poolAvail[pool->GetId()];
         for (int32_t r : resources) {
            const int64_t m = vm.GetMin(r);
            const int64_t a = sums.at(r);
            // Each VM is tested alone: with a sum of 600, mins of 500 and 400 both pass here,
            // though together they need 900. A VM without a min passes even when the pool is
            // overdrawn.
            if (m > 0 && a < m) {
               DrmLog(Pelion::Service::kLogWarning,
                      "VM %1 failed admission because its %2 min %3 exceeds avail %4 of its "
                      "parent",
                      vm.GetName(), ResourceName(r), m, a);
               failed[r].insert(entry->_vm);
               vm.SetPoweredOff();
               break;
            }
         }
      }
   }

   // From the end, so that each cancellation frees reservations for the VMs before it.
   for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
      const auto& entries = (*group)->GetVms();
      for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
         DrmVm& vm = *(*entry)->_vm;
         // VMs cancelled above or already on a host are left alone, and they do not set admitted
         // either.
         if (vm._powerState != kDrmPoweringOn || vm._hostId != kDrmNoId) {
            continue;
         }
         if (const DrmGroup* pool = vm.GetParent()) {
            for (int32_t r : resources) {
               // Read afresh for each VM, because a cancellation made earlier in this walk can
               // change it.
               const int64_t a = pool->GetAvailable(r, false);
               const int64_t m = vm.GetMin(r);
               // A negative amount already includes this VM's min, so a + m is what the pool had
               // without it: -300 with a min of 400 is logged as 100.
               if (a < 0 && m > 0) {
                  DrmLog(Pelion::Service::kLogWarning,
                         "VM %1 failed admission check in sorting pass because its %2 min %3 "
                         "exceeds avail %4",
                         vm.GetName(), ResourceName(r), m, a + m);
                  failed[r].insert((*entry)->_vm);
                  vm.SetPoweredOff();
                  break;
               }
            }
         }
         if (vm._powerState == kDrmPoweringOn) {
            admitted = true;
         }
      }
   }

   for (int32_t i = 0; i < kDrmNumResources; ++i) {
      for (const Pelion::Ref<DrmVm>& vm : failed[i]) {
         const int32_t x = vm->GetReservation(i);
         const DrmGroup* pool = vm->GetParent();
         // Read after all cancellations, so the amount in the fault can differ from the one
         // logged.
         const int32_t a = pool != nullptr ? pool->GetAvailable(i, false) : 0;
         Pelion::Ref<DrmFault> fault;
         MakeInsufficientResourcesFault(i, a, x, fault);
         AddFault(faults, kDrmReasonPowerOnVm, vm->GetId(), kDrmNoId, {fault, nullptr});
      }
   }
}

} // namespace Lodar
