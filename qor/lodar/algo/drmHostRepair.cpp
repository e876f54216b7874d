// Repairing host violations by moving VMs away.
#include "qor/lodar/algo/drmHostRepair.h"

#include "qor/lodar/algo/drmAffinityRepair.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmHostSearch.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveRecommendation.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmStandbyHosts.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Lodar {

namespace {

// Clears host violations by moving VMs, or whole affinity groups, to other hosts. MoveVmAway does
// the single move: it searches for a target, weighs the cost and applies the result; the
// anti-affinity and reservation repairs call it VM by VM until the host is in order. A search may
// replace the algorithm's views, so the code carries ids across moves and looks views up again.
// Faults gathered by failed tries are put back to a saved copy once the problem turns out to be
// solved. RepairHostAdmission runs the spare-VM repair first and then looks at standby capacity.
constexpr int32_t kReasonAntiAffin = 5;

int32_t ReservationReason(int32_t r) {
   switch (r) {
   case kDrmCpu:
      return 1;
   case kDrmMem:
      return 2;
   case kDrmSio:
      return 15;
   case kDrmReservIops:
      return 21;
   default:
      return 0;
   }
}

// A VM in an affinity group is represented by the group, so that a move takes all of it along and
// does not split it.
Pelion::Ref<DrmResourceConsumerInfo> GroupOrVm(DrmRebalVm& vm) {
   if (vm._affinityGroup) {
      return vm._affinityGroup.Get();
   }
   return &vm;
}

bool ViolatesAntiAffinity(const DrmRebalanceAlgorithm& algorithm,
                          const std::vector<uint64_t>& vmIds, uint64_t hostId) {
   for (uint64_t id : vmIds) {
      const DrmRebalVm* view = algorithm.FindVm(id);
      if (view != nullptr && IsAntiAffinityViolatedOnHost(algorithm, *view, hostId)) {
         return true;
      }
   }
   return false;
}

} // namespace

// Returns the target host id, or kDrmNoId when nothing was moved. A VM that is still powering on
// is left alone.
uint64_t MoveVmAway(DrmRebalanceAlgorithm& algorithm, int32_t reason, int32_t stars, DrmRebalVm& vm,
                    const DrmIdSet& candidates, int32_t depth) {
   if (vm.IsPoweringOn()) {
      return kDrmNoId;
   }
   const uint64_t vmId = vm.GetId();
   DrmFaultMap saved;
   if (depth == 0) {
      // Only the outermost call restores faults, so nested calls skip the cost of copying the map.
      saved = algorithm._faults;
   }
   Pelion::Ref<DrmResourceConsumerInfo> c = GroupOrVm(vm);
   const Pelion::Ref<DrmRecommendation> bookmark = NewRecommendation(algorithm);
   // Exits after this point go through this helper, so the bookmark is passed to
   // RemoveEqualRecommendation on failure as well as on success.
   const auto result = [&](uint64_t host) {
      RemoveEqualRecommendation(algorithm, *bookmark);
      return host;
   };
   uint64_t h;
   if (depth > 0) {
      h = FindHostForConsumer(algorithm, reason, *c, candidates, false,
                              algorithm._allowNestedRecursion, depth);
   } else {
      // The outermost call first looks for a host without nested moves and tries the recursive
      // search only if that fails. When the second search succeeds, the faults left by the first
      // are dropped.
      h = FindHostForConsumer(algorithm, reason, *c, candidates, false, false, depth);
      if (h == kDrmNoId && algorithm._allowNestedRecursion) {
         h = FindHostForConsumer(algorithm, reason, *c, candidates, false, true, depth);
         if (h != kDrmNoId) {
            algorithm._faults = saved;
         }
      }
   }
   if (h == kDrmNoId) {
      return result(kDrmNoId);
   }
   // A trial that succeeded holds the algorithm's state now, with other views.
   DrmRebalVm* current = algorithm.FindVm(vmId);
   if (current == nullptr) {
      return result(kDrmNoId);
   }
   // The consumer is taken again from the current view, because the earlier one may belong to
   // state that the search has replaced.
   c = GroupOrVm(*current);
   DrmMove move = MakeRepairMove(c, algorithm.FindHost(h), reason, stars);
   const char* reasonName = DrmReasonToString(reason);
   // Five-star moves are mandatory and skip the cost-benefit test; anything lower can still be
   // turned down here although a host was found.
   if (stars != 5 && !algorithm.CheckCostBenefit(move)) {
      LogMove(move, algorithm, reasonName, "mand", false,
              "Cost-benefit rejects non-mandatory move");
      return result(kDrmNoId);
   }
   if (c->GetHostId() != h) {
      LogMove(move, algorithm, reasonName, "mand", true, nullptr);
   }
   ApplyMoveAfterBookmark(algorithm, move, *bookmark);
   return result(h);
}

bool MoveAntiAffinityViolatorsOff(DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                                  const DrmIdSet& candidates, int32_t depth) {
   // The id and the VM list are taken before the first move, since host may refer to a view that a
   // move replaces.
   const uint64_t h = host.GetId();
   const DrmFaultMap saved = algorithm._faults;
   const std::vector<uint64_t> vmIds = OrderHostVms(host);
   bool failed = false;
   for (uint64_t id : vmIds) {
      DrmRebalVm* view = algorithm.FindVm(id);
      // The violation is tested afresh for each VM. If A and B conflict and A has just left, B no
      // longer violates anything and stays.
      if (view != nullptr && IsAntiAffinityViolatedOnHost(algorithm, *view, h) &&
          MoveVmAway(algorithm, kReasonAntiAffin, 5, *view, candidates, depth) == kDrmNoId) {
         failed = true;
      }
   }
   if (!failed) {
      return true;
   }
   // A failed move need not be final: if A could not leave but B did later, their conflict is
   // gone. Success is then reported and the faults from A's try are discarded.
   if (ViolatesAntiAffinity(algorithm, vmIds, h)) {
      return false;
   }
   algorithm._faults = saved;
   return true;
}

bool FixHostReservationViolation(DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                                 const DrmIdSet& candidates, bool mandatory, int32_t depth) {
   float q[kDrmNumResources] = {};
   if (!ReservationViolated(host, q)) {
      return true;
   }
   const DrmFaultMap saved = algorithm._faults;
   const std::vector<uint64_t> vmIds = OrderHostVms(host);
   const uint64_t h = host.GetId();
   for (uint64_t id : vmIds) {
      DrmRebalVm* view = algorithm.FindVm(id);
      // A VM listed at the start may already have left with its affinity group in an earlier
      // round.
      if (view == nullptr || view->GetHostId() != h) {
         continue;
      }
      bool entitled = false;
      for (int32_t r : algorithm._resources) {
         entitled = entitled || view->GetEntitlement(r) > 0;
      }
      if (!entitled) {
         continue;
      }
      int32_t worst = algorithm._resources.empty() ? 0 : algorithm._resources.front();
      for (int32_t r : algorithm._resources) {
         // Picks the resource furthest over its capacity, which gives the move its reason and its
         // stars. Ties keep the earlier resource.
         if (q[r] > q[worst]) {
            worst = r;
         }
      }
      int32_t stars = 5;
      if (!mandatory) {
         const DrmRebalHost* current = algorithm.FindHost(h);
         bool overNode = false;
         for (int32_t r : current->_resources) {
            overNode = overNode || current->_nodeFigure[r] > current->_reservationCapacity[r];
         }
         if (overNode) {
            DrmLog(Pelion::Service::kLogVerbose, "Host reservation violated");
         } else {
            // One star per tenth over capacity, cut to a whole number and held between 1 and 4: a
            // ratio of 1.25 gives 2, 1.05 gives 1 and 1.6 gives 4. Five remains reserved for
            // mandatory moves and hosts whose node figure exceeds capacity.
            stars = std::clamp(static_cast<int32_t>((q[worst] - 1) / 0.1), 1, 4);
         }
      }
      // Stars below the domain's threshold end the whole repair, not just this VM's turn.
      if (stars < algorithm._domain->_threshold) {
         return false;
      }
      if (MoveVmAway(algorithm, ReservationReason(worst), stars, *view, candidates, depth) !=
          kDrmNoId) {
         // The host is looked up again because the move may have replaced its view. Passing q
         // refreshes the ratios, so the next VM is judged by what is still over.
         if (!ReservationViolated(*algorithm.FindHost(h), q)) {
            algorithm._faults = saved;
            return true;
         }
      }
   }
   return false;
}

bool FixHostAdmissionViosSpares(DrmRebalanceAlgorithm& algorithm) {
   const bool nested = algorithm._allowNestedRecursion;
   // Nested moves are allowed for the whole repair, and the caller's setting is put back at the
   // end. An early return added in between would have to restore it too.
   algorithm._allowNestedRecursion = true;
   ProposePowerOnForSpareVms(algorithm);
   DrmIdSet usable;
   UsableHostIds(algorithm, usable);
   // Ids are collected up front because repairs inside the next loop can change the host views
   // being walked.
   std::vector<uint64_t> hostIds;
   for (const auto& [id, view] : algorithm._rebalHosts) {
      hostIds.push_back(id);
   }
   bool ok = true;
   for (uint64_t id : hostIds) {
      const DrmRebalHost* view = algorithm.FindHost(id);
      if (view == nullptr || !ReservationViolated(*view, nullptr) || !HostHasSpareVm(*view)) {
         continue;
      }
      // Called as mandatory, so the moves get five stars and skip the cost-benefit test. A host
      // that cannot be fixed is logged and the loop goes on to the others.
      if (!FixHostReservationViolation(algorithm, *view, usable, true, 0)) {
         ok = false;
         DrmLog(Pelion::Service::kLogWarning,
                "FixHostAdmissionViosSpares: host admission violated: %1",
                algorithm.FindHost(id)->GetName());
      }
   }
   algorithm._allowNestedRecursion = nested;
   return ok;
}

bool RepairHostAdmission(DrmRebalanceAlgorithm& algorithm, bool strict, int32_t reason) {
   const bool ok = FixHostAdmissionViosSpares(algorithm);
   // In strict mode a failed spare repair ends here, before standby capacity is looked at.
   // Otherwise the failure is carried along in ok and still returned below.
   if (!ok && strict) {
      return false;
   }
   if (IsStandbyCapacitySufficient(algorithm)) {
      return ok;
   }
   if (CanStandbyHostsCoverShortfall(algorithm)) {
      bool proposed = false;
      // Proposing power-ons does not alter the verdict; the result still tells how the spare
      // repair went.
      ProposeHostPowerOns(algorithm, reason, false, proposed);
      return ok;
   }
   if (strict) {
      RecordFailoverResourcesFault(algorithm, reason, kDrmNoId);
   } else {
      RecordStandbyCapacityFault(algorithm, reason);
   }
   return false;
}

} // namespace Lodar
