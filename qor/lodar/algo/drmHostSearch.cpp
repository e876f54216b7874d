// Host search with recursive room making.
#include "qor/lodar/algo/drmHostSearch.h"

#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmAffinityRepair.h"
#include "qor/lodar/algo/drmApplyMove.h"
#include "qor/lodar/algo/drmChooseHost.h"
#include "qor/lodar/algo/drmClusterLimits.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveBookkeeping.h"
#include "qor/lodar/algo/drmMoveChoice.h"
#include "qor/lodar/algo/drmMoveRecommendation.h"
#include "qor/lodar/algo/drmOptions.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmSettingRange.h"

#include <algorithm>
#include <cstdint>

namespace Lodar {

namespace {

// Finds a host for a consumer, first by direct choice and then by trial moves of other VMs in
// copies of the algorithm. PlaceByMovingOthers runs FindHostForConsumer over the hosts of affine
// VMs before the rest, then records the placement. When no host can be chosen directly,
// FindHostForConsumer hands hosts to TryHostWithMoves, which places the consumer in a clone,
// repairs that host there and copies the clone back only if the checks pass. Repairs get a depth
// one higher, and MaxRecursionDepth ends the descent. A successful trial replaces the algorithm's
// state, so views are looked up again by id afterwards.
constexpr int32_t kMaxRecursionDepthLimit = 5;

// The consumer's counterpart in `algorithm`: a set rebuilt from its groups there, the group
// view of an affinity group's VM, else the VM view; null when the VM is not there.
Pelion::Ref<DrmResourceConsumerInfo> Counterpart(const DrmRebalanceAlgorithm& algorithm,
                                                 const DrmResourceConsumerInfo& consumer) {
   if (consumer.GetConsumerKind() == 2) {
      return BuildAffinitySetOfGroup(algorithm, static_cast<const DrmAffinGroupInfo&>(consumer))
          .Get();
   }
   DrmRebalVm* vm = algorithm.FindVm(consumer.GetId());
   if (vm == nullptr) {
      return nullptr;
   }
   if (consumer.GetConsumerKind() == 1 && vm->_affinityGroup) {
      return vm->_affinityGroup.Get();
   }
   return vm;
}

// Ids are kept instead of pointers because the repairs may replace the views between setting and
// clearing the marks.
DrmIdSet MemberIds(const DrmResourceConsumerInfo& consumer) {
   DrmIdSet ids;
   for (const DrmRebalVm* member : consumer._members) {
      ids.insert(member->GetId());
   }
   return ids;
}

} // namespace

// With the limit of 5, a stored 9 gives 5 and a stored -2 gives 0; at 0, FindHostForConsumer fails
// before it starts a trial.
int32_t MaxRecursionDepth(const DrmRebalanceAlgorithm& algorithm) {
   // A dump file's options are stored as read, and every level multiplies the trials.
   return std::clamp(algorithm.Options().GetIntOption(kOptMaxRecursionDepth), 0,
                     kMaxRecursionDepthLimit);
}

uint64_t PlaceByMovingOthers(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                             bool tryAllCandidates) {
   // Held: a trial that succeeds replaces the views, this one among them.
   const Pelion::Ref<DrmResourceConsumerInfo> keep(&consumer);
   // Each return below puts this earlier value back, which any new exit has to do as well.
   const bool wasInSearch = algorithm._inSearch;
   algorithm._inSearch = true;
   const uint64_t id = consumer.GetId();
   const int32_t kind = consumer.GetConsumerKind();
   const DrmIdSet allowed = consumer.GetCandidateHosts();
   DrmIdSet affine;
   for (uint64_t vmId : consumer.GetAffineVms()) {
      const DrmRebalVm* view = algorithm.FindVm(vmId);
      if (view != nullptr && allowed.count(view->GetHostId()) != 0) {
         affine.insert(view->GetHostId());
      }
   }
   DrmIdSet others;
   // With allowed hosts {1,2,3} and an affine VM on 2, affine is {2} and others is {1,3}, so the
   // first two passes never visit a host twice.
   SubtractIdSets(others, allowed, affine);
   uint64_t h;
   if (affine.empty()) {
      h = FindHostForConsumer(algorithm, kDrmReasonPowerOnVm, consumer, others, true, false, 0);
   } else {
      h = FindHostForConsumer(algorithm, kDrmReasonPowerOnVm, consumer, affine, true, false, 0);
      if (h == kDrmNoId) {
         h = FindHostForConsumer(algorithm, kDrmReasonPowerOnVm, consumer, others, true, false, 0);
      }
   }
   // The last pass takes all allowed hosts again, this time with allowRecursion set, which lets a
   // standby host be chosen for powering on.
   if (h == kDrmNoId && tryAllCandidates) {
      h = FindHostForConsumer(algorithm, kDrmReasonPowerOnVm, consumer, allowed, true, true, 0);
   }
   if (h == kDrmNoId) {
      algorithm._inSearch = wasInSearch;
      return kDrmNoId;
   }
   // Looks the consumer up by the id saved before the search, since a trial that succeeded has
   // left the old reference pointing at a replaced view.
   const auto view = [&]() -> Pelion::Ref<DrmResourceConsumerInfo> {
      DrmRebalVm* vm = algorithm.FindVm(id);
      if (vm != nullptr && kind == 1 && vm->_affinityGroup) {
         return vm->_affinityGroup.Get();
      }
      return vm;
   };
   Pelion::Ref<DrmResourceConsumerInfo> v = view();
   if (!v) {
      algorithm._inSearch = wasInSearch;
      return kDrmNoId;
   }
   if (!AffineVmsAllowHost(*v, h, algorithm)) {
      DrmIdSet usable;
      UsableHostIds(algorithm, usable);
      BringAffineVmsTogether(algorithm, algorithm.FindHost(h), usable, 0);
      // Fetched again because the old view dates from before the affine VMs were moved.
      v = view();
   }
   // Taken before the placement is recorded: false when a trial already put the consumer on h,
   // true when h was only chosen.
   const bool moved = v->GetHostId() != h;
   // With the option set, affinity still broken after the attempt to gather the VMs turns the
   // found host into a rule fault; without it the placement goes ahead regardless.
   if (algorithm.Options().GetBoolOption(kOptForceAffinePoweron) &&
       !AffineVmsAllowHost(*v, h, algorithm)) {
      Pelion::Ref<RuleInfoArgument> rule(new RuleInfoArgument());
      rule->_ruleKind = 0;
      rule->_entityA = v->GetId();
      AddFault(algorithm._faults, kDrmReasonPowerOnVm, v->GetId(), h,
               {new DrmFault(DrmFaultType::RuleViolation), rule});
      algorithm._inSearch = wasInSearch;
      return kDrmNoId;
   }
   RecommendPlacement(algorithm, *v, h, 5, moved);
   algorithm._inSearch = wasInSearch;
   return h;
}

// Goes from cheap to costly: preconditions, cluster limits, the best host, hosts already powering
// on, a standby host if allowed, and last the trials. Faults gather in a local map that reaches
// the algorithm only through fail(), so reasons collected on the way to a success are dropped.
uint64_t FindHostForConsumer(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                             DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates,
                             bool viaPowerOn, bool allowRecursion, int32_t depth) {
   // Keeps the consumer alive for the rest of the call, as a trial deeper down can replace the
   // view it belongs to.
   const Pelion::Ref<DrmResourceConsumerInfo> keep(&consumer);
   DrmFaultMap local;
   const auto fail = [&]() {
      MergeFaults(algorithm._faults, local);
      return kDrmNoId;
   };
   const uint64_t id = consumer.GetId();
   if (candidates.empty()) {
      AddFault(local, reason, id, kDrmNoId,
               {new DrmFault(DrmFaultType::NoActiveHostInCluster), nullptr});
      return fail();
   }
   const DrmIdSet hosts = consumer.GetCandidateHosts();
   if (hosts.empty()) {
      Pelion::Ref<DrmFault> fault;
      MakeNoCompatibleHostFault(consumer.GetCompatibleHostsNoHardRules().empty(),
                                consumer.GetName(), fault);
      AddFault(local, reason, id, consumer.GetRecordedHostId(), {fault, nullptr});
      return fail();
   }
   // No fault is added for a migrating consumer, and the local map is still empty here, so the
   // caller sees only the missing host.
   if (consumer.IsMigrating()) {
      return fail();
   }
   // A fixed consumer gets past this point only if its automation is disabled and it is still an
   // unplaced power-on.
   if (consumer.IsFixed()) {
      if (!consumer.IsAutomationDisabled()) {
         return kDrmNoId;
      }
      if (!consumer.IsUnplacedPowerOn()) {
         RecordUnmovableFaults(reason, consumer, local);
         return fail();
      }
   }
   FaultEntry limit;
   if (!CheckClusterLimits(algorithm._clusterTotals, consumer, limit)) {
      AddFault(local, reason, id, consumer.GetRecordedHostId(), limit);
      return fail();
   }
   DrmMove move;
   ChooseBestHost(algorithm, reason, consumer, candidates, move, local);
   if (move.IsSet()) {
      const uint64_t h = move.host->GetId();
      const DrmRebalVm* vm = algorithm.FindVm(id);
      // The best host is passed over only if affinity is enforced, the affine VMs do not allow it
      // and the consumer is not a VM in mode 0; the search then carries on below.
      if ((vm != nullptr && vm->GetMode() == 0) ||
          !algorithm.Options().GetBoolOption(kOptForceAffinePoweron) ||
          AffineVmsAllowHost(consumer, h, algorithm)) {
         return h;
      }
   }
   uint64_t h = ChooseHostAmongPoweringOn(algorithm, reason, consumer, candidates);
   if (h != kDrmNoId) {
      return h;
   }
   if (allowRecursion) {
      h = ChooseStandbyHostToPowerOn(algorithm, reason, consumer, candidates);
      if (h != kDrmNoId) {
         return h;
      }
   }
   // With a maximum of 2, calls at depth 0 and 1 may start trials and a call at depth 2 fails
   // here.
   if (!algorithm._recursionAllowed || depth >= MaxRecursionDepth(algorithm)) {
      return fail();
   }
   bool tried = false;
   const uint64_t current = consumer.GetHostId();
   const uint64_t recorded = consumer.GetRecordedHostId();
   const bool disabled = consumer.IsAutomationDisabled();
   // Walks the consumer's own hosts, not the candidates; TryHostWithMoves refuses those outside
   // candidates, yet they count as tried. The first success must end the loop, because the
   // algorithm then holds the trial's state.
   for (uint64_t host : hosts) {
      if (host == current || (disabled && host == recorded)) {
         continue;
      }
      if (TryHostWithMoves(algorithm, host, reason, consumer, candidates, viaPowerOn,
                           allowRecursion, depth)) {
         return host;
      }
      tried = true;
   }
   // Reached when every host was skipped, for instance when the only host is 4 and the consumer is
   // already on it.
   if (!tried) {
      Pelion::Ref<DrmFault> fault;
      MakeNoCompatibleHostFault(IdSetIncludes(consumer.GetCompatibleHostsNoHardRules(), hosts),
                                consumer.GetName(), fault);
      AddFault(local, reason, id, current != kDrmNoId ? current : recorded, {fault, nullptr});
   }
   return fail();
}

// All placing and repairing happens in the clone, so a false return simply drops it with its
// changes.
bool TryHostWithMoves(DrmRebalanceAlgorithm& algorithm, uint64_t hostId, int32_t reason,
                      DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates,
                      bool viaPowerOn, bool allowRecursion, int32_t depth) {
   const int32_t maxDepth = MaxRecursionDepth(algorithm);
   DrmRebalHost* host = algorithm.FindHost(hostId);
   if (candidates.count(hostId) == 0 || !algorithm._recursionAllowed || depth >= maxDepth ||
       host == nullptr || (host->_hostState != 1 && host->_hostState != 6)) {
      return false;
   }
   const int32_t state = host->_hostState;
   // A host in state 6 is judged as if it were in state 1; the real state goes back before the
   // result is looked at, so neither outcome leaves it altered.
   host->_hostState = 1;
   const bool admitted = CanPlaceConsumerOnHost(algorithm, &consumer, reason, host);
   host->_hostState = state;
   if (!admitted) {
      return false;
   }

   // Copied only after the admission check, so a refused host does not cost a clone.
   const Pelion::Ref<DrmRebalanceAlgorithm> clone = algorithm.Clone();
   if (depth == 0) {
      clone->_topLevelMarker = true;
   }
   Pelion::Ref<DrmResourceConsumerInfo> counterpart = Counterpart(*clone, consumer);
   if (!counterpart) {
      return false;
   }
   if (viaPowerOn) {
      PlaceConsumer(*clone, *counterpart, hostId);
   } else {
      const int32_t stars = reason == 34 || reason == 19 ? 4 : 5;
      const DrmMove move = MakeRepairMove(counterpart, clone->FindHost(hostId), reason, stars);
      const Pelion::Ref<DrmRecommendation> rec = BuildMoveRecommendation(algorithm, move);
      MoveConsumer(*clone, *counterpart, *clone->FindHost(hostId), rec.Get());
   }
   const DrmIdSet members = MemberIds(*counterpart);
   // The consumer's members stay marked just while the repairs run and are unmarked before the
   // clone is copied back.
   MarkVms(*clone, members, true);
   clone->_allowNestedRecursion = allowRecursion;
   // For a power-on the repairs may use any usable host; for a move they are held to the caller's
   // candidates.
   DrmIdSet usable;
   if (viaPowerOn) {
      UsableHostIds(algorithm, usable);
   } else {
      usable = candidates;
   }
   // With a maximum of 2 this holds at depth 1: the repairs run at depth 2, where
   // FindHostForConsumer starts no further trials.
   if (depth == maxDepth - 1) {
      clone->_lastLevelMarker = true;
      FixHostViolations(*clone, *clone->FindHost(hostId), usable, depth + 1);
      clone->_lastLevelMarker = false;
   } else {
      FixHostViolations(*clone, *clone->FindHost(hostId), usable, depth + 1);
   }
   if (depth == 0) {
      clone->_topLevelMarker = false;
   }
   // A move must leave affinity intact, while a power-on has to do so only when the option
   // enforces it.
   const bool checkAffinity = !viaPowerOn || clone->Options().GetBoolOption(kOptForceAffinePoweron);
   if (!HostIsSound(*clone->FindHost(hostId), checkAffinity)) {
      return false;
   }
   // Flags set for the trial are put back first, since CopyFrom would otherwise carry them into
   // the algorithm.
   clone->_allowNestedRecursion = algorithm._allowNestedRecursion;
   MarkVms(*clone, members, false);
   // The repairs may have replaced the clone's views.
   counterpart = Counterpart(*clone, consumer);
   if (!counterpart) {
      return false;
   }
   // This move is built only to be compared with the recommendations in the clone; it is not
   // applied.
   const DrmMove check = MakeRepairMove(counterpart, clone->FindHost(hostId), reason, -1);
   if (MoveInterferesWithRecommendations(*clone, check) ||
       ConflictsWithPendingRecommendations(*clone, check)) {
      return false;
   }
   // Accounts are refreshed before the copy so that the algorithm takes over figures that match
   // the moved VMs.
   RefreshHostAccounts(*clone);
   algorithm.CopyFrom(*clone);
   return true;
}

} // namespace Lodar
