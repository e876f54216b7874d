// Affinity repair and the host-violation fixes.
#include "qor/lodar/algo/drmAffinityRepair.h"

#include "qor/lodar/algo/drmHostRepair.h"
#include "qor/lodar/algo/drmHostSearch.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveBookkeeping.h"
#include "qor/lodar/algo/drmMoveRecommendation.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <cstdint>
#include <tuple>
#include <vector>

namespace Lodar {

namespace {

// Moves VMs that must run together back onto one host, and runs this together with the other
// repairs of a host. Broken sets are collected by comparing affinity groups, then tried one by
// one, first by moving them directly and then by letting other VMs move to make room. Moves change
// the groups and may replace views in the shared algorithm object, so ids are kept and sets
// rebuilt before use. A fix that needed such extra moves restarts the scan, while the ids already
// tried carry over, so the rounds come to an end. Sets that cannot be joined leave faults in the
// algorithm.
constexpr int32_t kReasonJointAffin = 6;

// The order must tell different VMs apart, because the set in OrderHostVms keeps one of two views
// that compare equal.
struct AffinityOrderLess {
   bool operator()(const Pelion::Ref<DrmRebalVm>& a, const Pelion::Ref<DrmRebalVm>& b) const {
      return CompareAffinityOrder(*a, *b);
   }
};

// The weights must be filled in before the list is built, since the list takes its own copy of the
// order. Called in each round, so the order follows the current load.
DrmAffinityViolations NewViolationList(const DrmRebalanceAlgorithm& algorithm) {
   AffinSetWeightOrder order;
   algorithm.GetResourceWeights(algorithm._peakNormalizedLoad, order.order.weights);
   order.order.resources = algorithm._resources;
   return DrmAffinityViolations(order);
}

} // namespace

// The host must stay known to FindHost throughout, as two of the results are dereferenced. The
// reservation fix comes last and so works on the placement the two affinity fixes leave behind.
void FixHostViolations(DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                       const DrmIdSet& candidates, int32_t depth) {
   // Each fix may replace the host views; the next one looks its host up again.
   const uint64_t h = host.GetId();
   MoveAntiAffinityViolatorsOff(algorithm, *algorithm.FindHost(h), candidates, depth);
   BringAffineVmsTogether(algorithm, algorithm.FindHost(h), candidates, depth);
   FixHostReservationViolation(algorithm, *algorithm.FindHost(h), candidates, true, depth);
}

// A null host means all VMs. The result is false once a set has failed in some round; later
// successes do not reset it.
bool BringAffineVmsTogether(DrmRebalanceAlgorithm& algorithm, const DrmRebalHost* host,
                            const DrmIdSet& candidates, int32_t depth) {
   bool allOk = true;
   DrmIdSet tried;
   const uint64_t h = host != nullptr ? host->GetId() : kDrmNoId;
   bool progress;
   do {
      std::vector<uint64_t> vmIds;
      if (h == kDrmNoId) {
         for (const auto& [id, view] : algorithm._rebalVms) {
            vmIds.push_back(id);
         }
      } else if (const DrmRebalHost* current = algorithm.FindHost(h)) {
         for (const auto& [id, view] : current->_vms) {
            vmIds.push_back(id);
         }
      }
      DrmAffinityViolations list = NewViolationList(algorithm);
      DrmIdSet seen;
      for (uint64_t id : vmIds) {
         if (const DrmRebalVm* view = algorithm.FindVm(id)) {
            AddIfAffinityViolated(algorithm, *view, list, seen);
         }
      }
      // Sets that are not fully automated go first. If that pass reports a move, the second is
      // skipped until the list has been rebuilt.
      progress = FixAffinitySets(algorithm, list, false, candidates, depth, tried, allOk) ||
                 FixAffinitySets(algorithm, list, true, candidates, depth, tried, allOk);
   } while (progress);
   return allOk;
}

// Sharing a group, not a host, is the test: the set is broken when the VM and its placed affine
// VMs belong to more than one group.
void AddIfAffinityViolated(const DrmRebalanceAlgorithm& algorithm, const DrmRebalVm& vm,
                           DrmAffinityViolations& list, DrmIdSet& seenIds) {
   if (seenIds.count(vm.GetId()) != 0 || vm.GetAffineVms().empty() || !vm._affinityGroup) {
      return;
   }
   DrmAffinSetInfo::GroupSet groups;
   groups.insert(vm._affinityGroup);
   for (uint64_t a : vm.GetAffineVms()) {
      // Marked even if the VM is then skipped, so the set is not listed again from another member.
      // Starting from VM 1 with affine VMs 2 and 3, neither of those starts a set of its own.
      seenIds.insert(a);
      const DrmRebalVm* av = algorithm.FindVm(a);
      if (av == nullptr || av->GetHostId() == kDrmNoId) {
         continue;
      }
      if (!av->_affinityGroup) {
         // Skipped at every log level: a missing group cannot join the set.
         DrmLog(Pelion::Service::kLogError,
                "In AddIfAffinityViolated, vm %1missing affin vm %2; ignoring", vm.GetName(),
                av->GetName());
         continue;
      }
      groups.insert(av->_affinityGroup);
   }
   if (groups.size() > 1) {
      list.insert(Pelion::Ref<DrmAffinSetInfo>(new DrmAffinSetInfo(groups)));
   }
}

bool FixAffinitySets(DrmRebalanceAlgorithm& algorithm, const DrmAffinityViolations& list, bool pass,
                     const DrmIdSet& candidates, int32_t depth, DrmIdSet& tried, bool& allOk) {
   // Read before any move: moves change the groups' membership.
   std::vector<std::tuple<uint64_t, bool, Pelion::Ref<DrmAffinSetInfo>>> sets;
   for (const Pelion::Ref<DrmAffinSetInfo>& s : list) {
      sets.emplace_back(s->GetId(), s->IsFullyAutomated(), s);
   }
   for (const auto& [id, automated, listed] : sets) {
      // The order of the tests matters: an id is marked as tried only in the pass that matches it,
      // or the other pass would find it used up.
      if (automated != pass || !tried.insert(id).second) {
         continue;
      }
      // An earlier fix in this loop may have changed the groups since the set was listed.
      const Pelion::Ref<DrmAffinSetInfo> s = BuildAffinitySetOfGroup(algorithm, *listed);
      if (candidates.empty()) {
         AddFault(algorithm._faults, kReasonJointAffin, s->GetId(), kDrmNoId,
                  {new DrmFault(DrmFaultType::NoActiveHostInCluster), nullptr});
         allOk = false;
         continue;
      }
      // Without a candidate host open to all members no move can succeed, so the fault is recorded
      // without trying.
      if (!IdSetsIntersect(candidates, s->GetCandidateHosts())) {
         Pelion::Ref<DrmFault> fault;
         MakeNoCompatibleHostFault(s->GetCompatibleHostsNoHardRules().empty(), s->GetName(), fault);
         AddFault(algorithm._faults, kReasonJointAffin, s->GetId(), s->GetRecordedHostId(),
                  {fault, nullptr});
         allOk = false;
         continue;
      }
      bool moved = false;
      if (!FixAffinitySet(algorithm, *s, pass, candidates, depth, moved)) {
         allOk = false;
      } else if (moved) {
         return true;
      }
   }
   return false;
}

// Sets moved only when extra moves were needed. A direct move returns with it false, so
// FixAffinitySets carries on with its list.
bool FixAffinitySet(DrmRebalanceAlgorithm& algorithm, DrmAffinSetInfo& set, bool pass,
                    const DrmIdSet& candidates, int32_t depth, bool& moved) {
   moved = false;
   if (set.IsFullyAutomated() != pass) {
      return false;
   }
   if (set._groups.size() == 1) {
      return true;
   }
   DrmFaultMap faults;
   DrmMove move;
   const DrmAffinSetInfo::GroupSet groups = set._groups;
   // Tries to leave one group in place and bring the rest to its host. Larger groups come first:
   // with three VMs on one host and one on another, moving the single VM is tried first.
   for (const Pelion::Ref<DrmAffinGroupInfo>& g : groups) {
      if (move.IsSet()) {
         break;
      }
      const uint64_t h = g->GetHostId();
      if (candidates.count(h) != 0) {
         Pelion::Ref<DrmAffinSetInfo> rest(new DrmAffinSetInfo(groups));
         rest->RemoveGroup(g);
         TryAffinityMove(algorithm, rest.Get(), h, move, faults);
      }
   }
   // Falls back to moving the whole set to a candidate host.
   for (uint64_t h : candidates) {
      if (move.IsSet()) {
         break;
      }
      TryAffinityMove(algorithm, &set, h, move, faults);
   }
   if (move.IsSet()) {
      algorithm.ApplyCandidateMove(move);
      // The cast needs move.vm to be a DrmAffinSetInfo, which is what both calls above pass in. A
      // fixed, non-spare group among those removed makes the fix count as failed.
      return !static_cast<DrmAffinSetInfo&>(*move.vm).FilterGroups(move.host->GetId());
   }

   // Marks the place in the recommendations before the extra moves, and is taken out again on both
   // ways out.
   const Pelion::Ref<DrmRecommendation> bookmark = NewRecommendation(algorithm);
   const DrmIdSet hosts = candidates;
   for (uint64_t h : hosts) {
      // Made anew for each host, because FilterGroups strips it to suit that one host.
      Pelion::Ref<DrmAffinSetInfo> trial(new DrmAffinSetInfo(groups));
      trial->FilterGroups(h);
      if (trial->_groups.empty() ||
          !TryHostWithMoves(algorithm, h, kReasonJointAffin, *trial, hosts, false,
                            algorithm._allowNestedRecursion, depth)) {
         continue;
      }
      moved = true;
      // The extra moves may have changed groups and views, so both the set and the host are looked
      // up again.
      const DrmMove fold = MakeRepairMove(BuildAffinitySetOfGroup(algorithm, *trial).Get(),
                                          algorithm.FindHost(h), kReasonJointAffin, 5);
      ApplyMoveAfterBookmark(algorithm, fold, *bookmark);
      RemoveEqualRecommendation(algorithm, *bookmark);
      return true;
   }
   RemoveEqualRecommendation(algorithm, *bookmark);
   // Faults from the direct attempts count only when everything failed; a success drops them.
   MergeFaults(algorithm._faults, faults);
   return false;
}

// Returns ids, not views, so a caller can move VMs while going through the list and look up each
// view afresh.
std::vector<uint64_t> OrderHostVms(const DrmRebalHost& host) {
   std::set<Pelion::Ref<DrmRebalVm>, AffinityOrderLess> ordered;
   for (const auto& [id, view] : host._vms) {
      if (view) {
         ordered.insert(view);
      }
   }
   std::vector<uint64_t> ids;
   for (const Pelion::Ref<DrmRebalVm>& view : ordered) {
      ids.push_back(view->GetId());
   }
   return ids;
}

} // namespace Lodar
