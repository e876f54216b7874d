// Reservation check and repair of the pool tree.
#include "qor/lodar/algo/drmPoolRepair.h"

#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace Lodar {

using Pelion::Service::kLogError;
using Pelion::Service::kLogWarning;

namespace {

// The sum is formed in 64 bits and clamped before narrowing, so 2147483000 + 1000 gives 2147483647
// rather than a negative number.
int32_t Add(int32_t a, int64_t b) {
   return static_cast<int32_t>(std::clamp<int64_t>(
       int64_t{a} + b, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// An unset reservation reads as 0 and, in LimitOf, an unset limit as kDrmNoLimit, so callers can
// compare the values without testing the set flags.
int32_t ReservationOf(const DrmNode* node, int r) {
   const DrmResourceAlloc& a = node->_alloc.Get(r);
   return a.reservationSet ? a.reservation : 0;
}

int32_t LimitOf(const DrmNode* node, int r) {
   const DrmResourceAlloc& a = node->_alloc.Get(r);
   return a.limitSet ? a.limit : kDrmNoLimit;
}

// A limit explicitly set to kDrmNoLimit counts as no limit, just like an unset one.
bool HasRealLimit(const DrmNode* node, int r) {
   const DrmResourceAlloc& a = node->_alloc.Get(r);
   return a.limitSet && a.limit != kDrmNoLimit;
}

bool ExpandableOf(const DrmNode* node, int r) {
   return node->_alloc.Get(r).expandable == 1;
}

// The flag has to be set with the value: ReservationOf returns 0 for a reservation that is not
// marked as set.
void SetReservation(DrmNode* node, int r, int32_t value) {
   DrmResourceAlloc& a = node->_alloc.Get(r);
   a.reservation = value;
   a.reservationSet = true;
}

// Splicing relinks the nodes in order and leaves `from` empty.
void MoveList(std::list<Pelion::Ref<DrmVm>>& from, std::list<Pelion::Ref<DrmVm>>& to) {
   to.splice(to.end(), from);
}

} // namespace

void FixMin(DrmNode* node) {
   for (int r = 0; r < 2; ++r) {
      if (HasRealLimit(node, r) && ReservationOf(node, r) > LimitOf(node, r)) {
         // Logged before the assignment, while the old reservation can still be read.
         DrmLog(kLogWarning, "FixMin: set min of node %1 rsc %2 to its max, max %3, min %4",
                node->GetName(), DrmResourceName(r), LimitOf(node, r), ReservationOf(node, r));
         node->_alloc.Get(r).reservation = LimitOf(node, r);
      }
   }
}

// FixMin comes first so that the VM's reservation is within its limit before it is counted. The
// amount enters both sums; they drift apart only higher up, where pools ask for more or less than
// their VMs do.
void AddVmToUsage(DrmVm* vm, DrmUsage& usage) {
   FixMin(vm);
   for (int r = 0; r < 2; ++r) {
      const int32_t m = vm->GetMin(r);
      usage.reservations[r] = Add(usage.reservations[r], m);
      usage.vmReservations[r] = Add(usage.vmReservations[r], m);
   }
   // Only these VMs may be refused later by RemovePoweringOnVms; one that already has a host still
   // counts in the sums but is never a candidate.
   if (vm->_powerState == kDrmPoweringOn && vm->_hostId == kDrmNoId) {
      usage.poweringOnVms.push_back(Pelion::Ref<DrmVm>(vm));
   }
}

// Works bottom-up: the children's demands are summed first, then held against this group's own
// reservation and limit, repaired if they do not fit, and the result is added to what `out`
// already holds.
bool CheckAndFix(DrmGroup* group, DrmUsage& out, DrmFaultMap& faultMap) {
   DrmUsage total;
   bool ok = true;
   for (const auto& child : group->_children) {
      DrmUsage c;
      if (child->IsGroup()) {
         auto* childGroup = static_cast<DrmGroup*>(child.Get());
         // A failed child adds nothing to the sums, but its siblings are still walked and
         // repaired.
         if (!CheckAndFix(childGroup, c, faultMap)) {
            ok = false;
            continue;
         }
      } else {
         AddVmToUsage(static_cast<DrmVm*>(child.Get()), c);
      }
      for (int r = 0; r < 2; ++r) {
         total.reservations[r] = Add(total.reservations[r], c.reservations[r]);
         total.vmReservations[r] = Add(total.vmReservations[r], c.vmReservations[r]);
      }
      MoveList(c.poweringOnVms, total.poweringOnVms);
      if (child->IsGroup()) {
         // The child's map already covers its subtree, so merging it gives this group an entry for
         // each descendant. RemovePoweringOnVms and ScaleChildrenReservations look their floors up
         // here.
         for (const auto& [id, base] : static_cast<DrmGroup*>(child.Get())->_childMinBase) {
            group->_childMinBase[id] = base;
         }
      } else {
         group->_childMinBase[child->GetId()] = {child->GetMin(0), child->GetMin(1)};
      }
   }
   // A group's floor is what the VMs below it reserve; scaling pool reservations does not go below
   // it.
   group->_childMinBase[group->GetId()] = {total.vmReservations[0], total.vmReservations[1]};

   // The root has no parent to ask, so its sums are handed out unchecked, and they overwrite `out`
   // instead of adding to it.
   if (group->GetParent() == nullptr) {
      std::copy(std::begin(total.reservations), std::end(total.reservations), out.reservations);
      std::copy(std::begin(total.vmReservations), std::end(total.vmReservations),
                out.vmReservations);
      out.poweringOnVms = total.poweringOnVms;
      return ok;
   }

   FixMin(group);
   // A resource that fits keeps kDrmNoLimit, so only exceeded ones constrain the repair. With a
   // fixed reservation of 1000, a limit of 1100 and children using 1200, both tests fire and the
   // cap is 1000.
   int32_t cap[kDrmNumResources] = {kDrmNoLimit, kDrmNoLimit, 0, 0, 0};
   bool fits = true;
   for (int r = 0; r < 2; ++r) {
      const int32_t reservation = ReservationOf(group, r);
      if (!ExpandableOf(group, r) && total.reservations[r] > reservation) {
         cap[r] = std::min(cap[r], reservation);
         fits = false;
         DrmLog(kLogError,
                "CheckAndFix: group min exceeded, group %1 rsc %2, capacity %3 (nonexp), children "
                "using %4",
                group->GetName(), DrmResourceName(r), reservation, total.reservations[r]);
      }
      if (HasRealLimit(group, r) && total.reservations[r] > LimitOf(group, r)) {
         cap[r] = std::min(cap[r], LimitOf(group, r));
         fits = false;
         DrmLog(kLogError,
                "CheckAndFix: group children min exceeds max, group %1 rsc %2, max %3, using %4",
                group->GetName(), DrmResourceName(r), LimitOf(group, r), total.reservations[r]);
      }
   }
   // Refusing power-ons is tried before any configured reservation is changed.
   if (!fits && !RemovePoweringOnVms(group, cap, total, faultMap)) {
      for (int r = 0; r < 2; ++r) {
         // Tested again per resource, because the removal updates `total` and may have brought
         // this resource under its cap without returning true.
         if (total.reservations[r] > cap[r]) {
            RepairRedGroup(group, r, cap[r], total);
         }
      }
   }
   for (int r = 0; r < 2; ++r) {
      const int32_t reservation = ReservationOf(group, r);
      // An expandable group passes its children's excess upwards: with a reservation of 500 and
      // children at 800 it asks for 800, a fixed one for 500. The reservation was read again above
      // because RepairRedGroup may have raised it.
      out.reservations[r] =
          Add(out.reservations[r],
              ExpandableOf(group, r) ? std::max(reservation, total.reservations[r]) : reservation);
      out.vmReservations[r] = Add(out.vmReservations[r], total.vmReservations[r]);
   }
   MoveList(total.poweringOnVms, out.poweringOnVms);
   return ok;
}

bool RemovePoweringOnVms(DrmGroup* group, const int32_t cap[kDrmNumResources], DrmUsage& usage,
                         DrmFaultMap& faultMap) {
   // A copy, since usage.poweringOnVms is replaced inside the loop.
   const std::list<Pelion::Ref<DrmVm>> candidates = usage.poweringOnVms;
   std::set<Pelion::Ref<DrmVm>, DrmIdLess> removed[kDrmNumResources];
   bool result = false;
   for (const auto& vm : candidates) {
      int32_t worst = 0;
      const float ratio = DrmMaxResourceRatio32(cap, usage.reservations, worst);
      if (ratio <= 1.0f) {
         result = true;
         break;
      }
      // A VM that reserves nothing of the tightest resource would not relieve it.
      const int32_t m = vm->GetMin(worst);
      if (m == 0) {
         continue;
      }
      // A trial: with the VM off, the children are summed again, and faults raised on the way go
      // to a scratch map that is dropped.
      vm->SetPowerState(kDrmPoweredOff);
      DrmUsage n;
      DrmFaultMap scratch;
      for (const auto& child : group->_children) {
         if (child->IsGroup()) {
            CheckAndFix(static_cast<DrmGroup*>(child.Get()), n, scratch);
         } else {
            AddVmToUsage(static_cast<DrmVm*>(child.Get()), n);
         }
      }
      // The VM may sit in a pool with a fixed reservation, which asks for the same amount whatever
      // runs inside it. Refusing the VM gains nothing then, so it is switched back.
      if (n.reservations[worst] >= usage.reservations[worst]) {
         vm->SetPowerState(kDrmPoweringOn);
         continue;
      }
      DrmLog(
          kLogWarning,
          "RemovePoweringOnVms: removing %1 because its %2 min %3 exceeds available resources %4",
          vm->GetName(), DrmResourceName(worst), m, int64_t{cap[worst]} - n.reservations[worst]);
      removed[worst].insert(vm);
      // Copied by value because the loop starts at the VM itself and zeroes its entry; a reference
      // would then subtract 0 from the pools above. A 300/200 VM in a 900/600 pool leaves 0/0 and
      // 600/400.
      const std::pair<int32_t, int32_t> base = group->_childMinBase[vm->GetId()];
      for (DrmNode* node = vm.Get(); node != nullptr; node = node->GetParent()) {
         auto& entry = group->_childMinBase[node->GetId()];
         entry.first -= base.first;
         entry.second -= base.second;
      }
      std::copy(std::begin(n.reservations), std::end(n.reservations), usage.reservations);
      std::copy(std::begin(n.vmReservations), std::end(n.vmReservations), usage.vmReservations);
      usage.poweringOnVms = n.poweringOnVms;
   }
   // Faults are made after the loop so that the amount left is computed from the final usage.
   for (int r = 0; r < kDrmNumResources; ++r) {
      for (const auto& vm : removed[r]) {
         Pelion::Ref<DrmFault> fault;
         MakeInsufficientResourcesFault(r, cap[r] - usage.reservations[r], vm->GetReservation(r),
                                        fault);
         AddFault(faultMap, kDrmReasonPowerOnVm, vm->GetId(), kDrmNoId, {fault, nullptr});
      }
   }
   return result;
}

bool RepairRedGroup(DrmGroup* group, int rsc, int32_t capacity, DrmUsage& usage) {
   const int32_t a = usage.reservations[rsc];
   const int32_t b = usage.vmReservations[rsc];
   if (b < capacity) {
      if (a > capacity) {
         // VM reservations cannot shrink, so only the part above them is scaled. With 1000 in use,
         // 400 of it by VMs, and a capacity of 700, the factor is 300 / 600 = 0.5. The divisor is
         // positive because a > capacity > b.
         const long double quotient = static_cast<long double>(int64_t{capacity} - b) /
                                      static_cast<long double>(int64_t{a} - b);
         const double factor = static_cast<double>(quotient);
         ScaleChildrenReservations(group, rsc, factor);
         usage.reservations[rsc] = capacity;
         DrmLog(kLogWarning, "RepairRedGroup: group %1, rsc %2, scaling reservations by %3",
                group->GetName(), DrmResourceName(rsc), factor);
      }
      return true;
   }
   DrmLog(kLogWarning, "RepairRedGroup: group %1, rsc %2, dropping all reservations",
          group->GetName(), DrmResourceName(rsc));
   // The VMs alone reach the capacity, so factor 0 takes each pool below down to its floor and the
   // usage becomes b.
   ScaleChildrenReservations(group, rsc, 0.0);
   usage.reservations[rsc] = b;
   bool result = true;
   const int32_t reservation = ReservationOf(group, rsc);
   if (reservation < b) {
      if (group->GetParent() == nullptr) {
         result = false;
      } else if (!ExpandableOf(group, rsc)) {
         DrmLog(kLogWarning,
                "RepairRedGroup: increase group min, group %1, rsc %2, old min %3, new min %4",
                group->GetName(), DrmResourceName(rsc), reservation, b);
         SetReservation(group, rsc, b);
      }
   }
   // The limit has to follow the VMs' sum as well, or the next FixMin would cut the raised
   // reservation back to it.
   if (LimitOf(group, rsc) < b && group->GetParent() != nullptr) {
      DrmLog(kLogWarning,
             "RepairRedGroup: increase group max, group %1, rsc %2, old max %3, new max %4",
             group->GetName(), DrmResourceName(rsc), LimitOf(group, rsc), b);
      group->_alloc.SetLimit(rsc, Pelion::Optional<int64_t>(b));
   }
   return result;
}

void ScaleChildrenReservations(DrmGroup* group, int rsc, double factor) {
   for (const auto& child : group->_children) {
      if (!child->IsGroup()) {
         continue;
      }
      auto* childGroup = static_cast<DrmGroup*>(child.Get());
      const int32_t m = childGroup->GetMin(rsc);
      const int32_t base = group->GetChildMinBase(childGroup->GetId(), rsc);
      DrmLog(kLogWarning, "ScaleChildrenReservations: group %1, rsc %2, scaling reservations by %3",
             childGroup->GetName(), DrmResourceName(rsc), factor);
      // Only the part above the floor is scaled: a reservation of 500 over a floor of 200 with
      // factor 0.5 becomes 150 + 200 = 350.
      const long double scaled =
          static_cast<long double>(factor) * static_cast<long double>(int64_t{m} - base);
      SetReservation(childGroup, rsc, Add(static_cast<int32_t>(std::trunc(scaled)), base));
      // Made expandable so that children needing more than the reduced reservation can draw on the
      // parent.
      childGroup->_alloc.Get(rsc).expandable = 1;
      ScaleChildrenReservations(childGroup, rsc, factor);
   }
}

} // namespace Lodar
