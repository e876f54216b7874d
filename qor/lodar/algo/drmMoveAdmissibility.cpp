// Move admissibility against the algorithm's own and the pending recommendations.
#include "qor/lodar/algo/drmMoveAdmissibility.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmConsumer.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

namespace Lodar {

namespace {

// Decides whether a proposed move may be made, and edits the recommendation lists those decisions
// rest on. IsMoveAdmissible weighs a move first against algorithm._recommendations and then
// against the domain's _pendingRecommendations. CanPlaceConsumerOnHost puts capacity and filter
// checks in front of it, while TryAffinityMove runs the same two checks itself. The algorithm's
// own list is read by position as well as by content, so the order in which recommendations are
// appended affects the verdict. The other helpers create, link, merge and remove recommendations
// and their actions.
constexpr int32_t kExcludePower = 4;
constexpr int32_t kExcludeSettings = 3;

bool IsMigration(const DrmActionBase& action) {
   return action._type == kDrmActionLumo || action._type == kDrmActionStorageLumo;
}

// Reasons of moves that must not disturb the VMs' current hosts' pending work either way.
bool IsMandatoryReason(int32_t reason) {
   // ConflictsWithPendingRecommendations skips its second round of checks for these reasons.
   // Reason 6, which TryAffinityMove uses, is in the set; 7, 20 and 25 are not.
   return (reason >= 1 && reason <= 6) || reason == 11 || reason == 18 || reason == 19 ||
          (reason >= 21 && reason <= 24) || (reason >= 33 && reason <= 37);
}

bool PendingInvolves(const DrmRebalanceAlgorithm& algorithm, int32_t kind, uint64_t id,
                     int32_t excluded = kExcludePower) {
   return RecommendationsInvolveEntity(algorithm._domain->_pendingRecommendations, kind, id,
                                       excluded);
}

} // namespace

// The list and the caller share one object, so actions added through the returned reference show
// up in the list.
Pelion::Ref<DrmRecommendation> NewRecommendation(DrmRebalanceAlgorithm& algorithm) {
   Pelion::Ref<DrmRecommendation> rec(new DrmRecommendation(0, 27));
   algorithm._recommendations.push_back(rec);
   return rec;
}

void RemoveRecommendation(DrmRecommendationList& list, DrmRecommendationList::iterator node) {
   DrmRecommendation* rec = node->Get();
   // Both edge sets are copied before they are walked, because RemovePrerequisite takes entries
   // out of the originals and that would upset a loop running over them.
   const std::set<DrmRecommendation*, DrmRecommendationIdLess> dependents = rec->_dependents;
   for (DrmRecommendation* dependent : dependents) {
      RemovePrerequisite(dependent, rec);
   }
   const auto prerequisites = rec->_prerequisites;
   for (const Pelion::Ref<DrmRecommendation>& prereq : prerequisites) {
      RemovePrerequisite(rec, prereq.Get());
   }
   // Erased last: rec is a bare pointer, and the list's reference may be the only thing keeping it
   // alive during the loops above.
   list.erase(node);
}

void RemoveEqualRecommendation(DrmRebalanceAlgorithm& algorithm,
                               const DrmRecommendation& recommendation) {
   DrmRecommendationList& list = algorithm._recommendations;
   for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->Equals(&recommendation)) {
         RemoveRecommendation(list, it);
         // The erase has invalidated the iterator, so the loop must end here. Further equal
         // recommendations stay in the list.
         return;
      }
   }
}

void CollectRecommendationsInvolving(DrmRecommendationList::const_iterator first,
                                     DrmRecommendationList::const_iterator last, uint64_t hostId,
                                     bool alsoKind5, DrmRecommendationSet& out) {
   for (auto it = first; it != last; ++it) {
      if ((*it)->Involves(kDrmKindSourceHost, hostId) ||
          (alsoKind5 && (*it)->Involves(kDrmKindPowerHost, hostId))) {
         out.insert(*it);
      }
   }
}

void CollectRecommendationsOnTargets(DrmRecommendationList::const_iterator first,
                                     DrmRecommendationList::const_iterator last,
                                     const DrmRecommendation& recommendation,
                                     DrmRecommendationSet& out) {
   std::set<uint64_t> seen;
   for (const Pelion::Ref<DrmActionBase>& action : recommendation._actions) {
      const uint64_t target = action->GetTargetHostId();
      // Actions without a target are passed over, and each target is searched once: the first
      // action going there settles alsoKind5 for that host.
      if (target == kDrmNoId || !seen.insert(target).second) {
         continue;
      }
      // A migration that waits for other actions asks only for recommendations that have the
      // target as source host. A migration without prerequisites, or an action of another type,
      // also asks for those that power it.
      const bool alsoKind5 = !(IsMigration(*action) && !action->_prerequisites.empty());
      CollectRecommendationsInvolving(first, last, target, alsoKind5, out);
   }
}

// The list is walked in order, so nodes.front() is the earliest match, and
// MoveInterferesWithRecommendations relies on that. With members 1 and 2 and one recommendation
// moving VMs 1 and 9, covered is {1} and the move of 9 counts as other, which gives 3. When
// nothing matches, nodes stays empty and the number carries no meaning, so callers must test nodes
// first.
int32_t ClassifyRecommendations(DrmRecommendationList& list,
                                const DrmResourceConsumerInfo& consumer,
                                DrmRecommendationNodes& nodes) {
   // Being a set, it counts a member once even when two recommendations move it.
   std::set<uint64_t> covered;
   bool other = false;
   for (auto it = list.begin(); it != list.end(); ++it) {
      bool involved = false;
      for (const DrmRebalVm* member : consumer._members) {
         if ((*it)->Involves(kDrmKindMovedVm, member->GetId())) {
            involved = true;
            break;
         }
      }
      if (!involved) {
         continue;
      }
      nodes.push_back(it);
      for (const Pelion::Ref<DrmActionBase>& action : (*it)->_actions) {
         if (IsMigration(*action)) {
            const uint64_t vmId = static_cast<const DrmActionLumo&>(*action).GetVmId();
            if (consumer.HasVmId(vmId)) {
               covered.insert(vmId);
               continue;
            }
         }
         other = true;
      }
   }
   const bool shortOfMembers = covered.size() < consumer._members.size();
   if (other) {
      return shortOfMembers ? 3 : 2;
   }
   return shortOfMembers ? 1 : 0;
}

bool MoveInterferesWithRecommendations(DrmRebalanceAlgorithm& algorithm, const DrmMove& move) {
   if (!move.vm->IsMoved()) {
      return false;
   }
   DrmRecommendationList& list = algorithm._recommendations;
   DrmRecommendationSet onHost;
   CollectRecommendationsInvolving(list.begin(), list.end(), move.host->GetId(), true, onHost);
   if (onHost.empty()) {
      return false;
   }
   DrmRecommendationNodes nodes;
   const int32_t kind = ClassifyRecommendations(list, *move.vm, nodes);
   if (nodes.empty()) {
      return false;
   }
   // Past this point either the matches hold nothing but moves of the consumer's own VMs, or there
   // is a single match that also holds other actions.
   if (kind == 3 || (kind == 2 && nodes.size() > 1)) {
      return true;
   }
   // Refuses the move when work on the destination host waits for one of the recommendations that
   // already move the consumer's VMs.
   for (const Pelion::Ref<DrmRecommendation>& h : onHost) {
      for (const auto& node : nodes) {
         if (DependsOn(h.Get(), node->Get())) {
            return true;
         }
      }
   }
   // Only recommendations after the consumer's first match count here. In a list A, B, C with B as
   // that match, C on the destination host refuses the move, while A or B there passes this step.
   // The emptiness test above is what makes front() valid.
   for (auto it = std::next(nodes.front()); it != list.end(); ++it) {
      if (onHost.count(*it) != 0) {
         return true;
      }
   }
   return false;
}

bool HostInPendingPowerOn(const DrmRebalanceAlgorithm& algorithm, uint64_t hostId) {
   return PendingInvolves(algorithm, kDrmKindDestinationHost, hostId) ||
          PendingInvolves(algorithm, kDrmKindPlacementHost, hostId);
}

// A pending standby entry alone does not block the host. It must also be unknown, have a
// GetHostAttr7() of 0, or be in state 4 or 1; without such an entry none of these is looked at.
bool HostBlockedByPending(const DrmRebalanceAlgorithm& algorithm, uint64_t hostId) {
   if (!PendingInvolves(algorithm, kDrmKindStandbyHost, hostId)) {
      return false;
   }
   const DrmRebalHost* host = algorithm.FindHost(hostId);
   // A host without a view cannot take the move either.
   return host == nullptr || host->GetHostAttr7() == 0 || host->_hostState == 4 ||
          host->_hostState == 1;
}

// The first round holds for every reason: a blocked destination or a pending move of any member VM
// is a conflict. The second round looks at the members' current hosts and at a pending power-on of
// the destination, and is left out for reasons that IsMandatoryReason accepts. Once conflict is
// true, the short-circuit keeps it true and spares the remaining lookups.
bool ConflictsWithPendingRecommendations(const DrmRebalanceAlgorithm& algorithm,
                                         const DrmMove& move) {
   if (algorithm._domain->_pendingRecommendations.empty()) {
      return false;
   }
   const uint64_t dest = move.host->GetId();
   bool conflict = HostBlockedByPending(algorithm, dest);
   for (const DrmRebalVm* member : move.vm->_members) {
      conflict = conflict || PendingInvolves(algorithm, kDrmKindMovedVm, member->GetId());
   }
   if (!conflict && !IsMandatoryReason(move.reason)) {
      for (const DrmRebalVm* member : move.vm->_members) {
         conflict = conflict || PendingInvolves(algorithm, kDrmKindSourceHost, member->GetHostId(),
                                                kExcludeSettings);
      }
      conflict = conflict || HostInPendingPowerOn(algorithm, dest);
   }
   if (conflict) {
      LogMove(move, algorithm, DrmReasonToString(move.reason), "conflict", false, nullptr);
   }
   return conflict;
}

bool IsMoveAdmissible(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo* consumer,
                      int32_t reason, DrmRebalHost* host) {
   DrmMove move;
   move.vm = consumer;
   move.host = host;
   move.reason = reason;
   // A move refused by the first check never reaches the second, so it leaves no conflict entry in
   // the log.
   return !MoveInterferesWithRecommendations(algorithm, move) &&
          !ConflictsWithPendingRecommendations(algorithm, move);
}

bool CanPlaceConsumerOnHost(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo* consumer,
                            int32_t reason, DrmRebalHost* host) {
   // Faults land in a scratch entry, so the caller learns only yes or no and not why a host was
   // refused.
   FaultEntry discarded;
   if (!host->HasCapacityFor(*consumer, discarded) ||
       !consumer->PassesHostFilter(*host, false, discarded)) {
      return false;
   }
   return IsMoveAdmissible(algorithm, consumer, reason, host);
}

// Writes to move only when every check passes, so the caller's value survives any refusal. A fault
// is filed only when the host itself turns the consumer down; an unknown host, a fixed or
// migrating consumer and an inadmissible move return without one.
void TryAffinityMove(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo* consumer,
                     uint64_t hostId, DrmMove& move, DrmFaultMap& faults) {
   constexpr int32_t kReasonJointAffin = 6;
   DrmRebalHost* host = algorithm.FindHost(hostId);
   if (host == nullptr) {
      return;
   }
   FaultEntry fault;
   if (!CanHostConsumer(*host, *consumer, fault, algorithm._lastLevelMarker) ||
       !consumer->CheckHost(*host, false, fault)) {
      AddFault(faults, kReasonJointAffin, consumer->GetId(), hostId, fault);
      return;
   }
   DrmMove m;
   m.vm = consumer;
   m.host = host;
   // IsMandatoryReason accepts this reason, so the pending check below covers only a blocked
   // destination and the members' own pending moves.
   m.reason = kReasonJointAffin;
   m.stars = 5;
   if (consumer->IsFixed() || consumer->IsMigrating() ||
       MoveInterferesWithRecommendations(algorithm, m) ||
       ConflictsWithPendingRecommendations(algorithm, m)) {
      return;
   }
   move = m;
   LogMove(move, algorithm, "Affinity", "group", true, nullptr);
}

bool IsAntiAffinityViolatedOnHost(const DrmRebalanceAlgorithm& algorithm, const DrmRebalVm& vm,
                                  uint64_t hostId) {
   // A VM that is not on hostId violates nothing there, even if an incompatible VM runs on that
   // host.
   if (vm.GetHostId() != hostId || vm.GetIncompatibleVms().empty()) {
      return false;
   }
   const DrmRebalHost* host = algorithm.FindHost(hostId);
   return host != nullptr && host->FindVmIn(vm.GetIncompatibleVms()) != kDrmNoId;
}

bool HostIsInUse(const DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host) {
   const bool pending = !algorithm._domain->_pendingRecommendations.empty();
   const uint64_t id = host.GetId();
   if (pending && HostInPendingPowerOn(algorithm, id) &&
       !PendingInvolves(algorithm, kDrmKindPowerOnHost, id)) {
      return true;
   }
   for (const auto& [vmId, vm] : host._vms) {
      if (vm->_state == kDrmPoweringOn) {
         return true;
      }
      // A running VM with a pending move counts as leaving. If a host has two running VMs, this
      // test passes over both when each has such a move, and reports the host in use when one
      // lacks it. A VM that is powering on counts regardless of pending moves.
      if (vm->_state == kDrmPoweredOn &&
          (!pending || !PendingInvolves(algorithm, kDrmKindMovedVm, vmId))) {
         return true;
      }
   }
   return false;
}

void DrmRebalanceAlgorithm::MakeMigrationActions(const DrmVmViewSet& vmSet, uint64_t hostId,
                                                 DrmActionList& actions) const {
   for (const DrmRebalVm* vm : vmSet) {
      // The test and the source below both use the recorded host, so no action gets the same
      // source and destination.
      if (vm->IsPoweringOn() || vm->IsMigrating() || vm->IsFixed() ||
          vm->GetRecordedHostId() == hostId) {
         continue;
      }
      Pelion::Ref<DrmActionLumo> lumo(new DrmActionLumo(vm->GetMode() == 3));
      lumo->SetVmId(vm->GetId());
      lumo->SetSourceHostId(vm->GetRecordedHostId());
      lumo->SetDestinationHostId(hostId);
      actions.push_back(lumo);
   }
}

void LinkRecommendationActions(int32_t actionType, DrmRecommendation& target,
                               const DrmRecommendation& source, bool copyFirst) {
   if (copyFirst) {
      // Taken once, so each clone goes in right before the same old first action and source order
      // is kept: target {p} and source {a, b} become {a, b, p}.
      const auto front = target._actions.begin();
      for (const Pelion::Ref<DrmActionBase>& action : source._actions) {
         target.InsertAction(front, CloneAction(*action));
      }
   }
   // Must follow the copying, so that fresh clones are found too. It keeps target's own equal
   // action instead of source's, which holds the new edges inside target.
   std::vector<Pelion::Ref<DrmActionBase>> matches;
   for (const Pelion::Ref<DrmActionBase>& action : source._actions) {
      for (const Pelion::Ref<DrmActionBase>& held : target._actions) {
         if (held->Equals(action.Get())) {
            matches.push_back(held);
            break;
         }
      }
   }
   DrmActionList ofType;
   target.GetActionsOfType(actionType, ofType);
   for (const Pelion::Ref<DrmActionBase>& action : ofType) {
      for (const Pelion::Ref<DrmActionBase>& prereq : matches) {
         // An action found in both would otherwise wait for itself.
         if (prereq != action) {
            AddPrerequisite(action.Get(), prereq.Get());
         }
      }
   }
}

void MergeRecommendations(DrmRebalanceAlgorithm& algorithm, int32_t type, int32_t reason) {
   DrmRecommendationList& list = algorithm._recommendations;
   // A list of one or none is left as it is, and type and reason are then not applied.
   if (list.size() <= 1) {
      return;
   }
   Pelion::Ref<DrmRecommendation> merged(new DrmRecommendation(type, reason));
   for (const Pelion::Ref<DrmRecommendation>& rec : list) {
      for (const Pelion::Ref<DrmActionBase>& action : rec->_actions) {
         // Edges could lead to actions dropped below as duplicates, so they are cleared, and the
         // kept actions carry over no waiting order.
         action->_prerequisites.clear();
         action->_dependents.clear();
         DrmActionBase* equal = nullptr;
         for (const Pelion::Ref<DrmActionBase>& held : merged->_actions) {
            if (held->Equals(action.Get())) {
               equal = held.Get();
               break;
            }
         }
         if (equal != nullptr) {
            // State 0 wins over the state of the held duplicate. Merging {a, b} with {b2, c},
            // where b2 equals b and has state 0, gives {a, b, c} with b set to state 0.
            if (action->_state == 0) {
               equal->_state = 0;
            }
         } else {
            merged->InsertAction(merged->_actions.end(), action);
         }
      }
   }
   // The merged recommendation already holds references to the kept actions, so they outlive the
   // recommendations dropped here.
   list.clear();
   list.push_back(merged);
}

uint64_t DestinationInRecommendation(const DrmRecommendation& recommendation, uint64_t vmId) {
   for (const Pelion::Ref<DrmActionBase>& action : recommendation._actions) {
      if (action->Involves(kDrmKindPlacedVm, vmId)) {
         return action->GetTargetHostId();
      }
   }
   return kDrmNoId;
}

bool CompareAffinityOrder(const DrmResourceConsumerInfo& a, const DrmResourceConsumerInfo& b) {
   if (a.IsSpare() != b.IsSpare()) {
      return a.IsSpare();
   }
   if (a.IsFullyAutomated() != b.IsFullyAutomated()) {
      return a.IsFullyAutomated();
   }
   // The id settles ties, so consumers with different ids have a fixed order, and one compared
   // with itself gives false, as a sort predicate must.
   return a.GetId() < b.GetId();
}

} // namespace Lodar
