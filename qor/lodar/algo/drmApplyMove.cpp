// Snapshot updates behind moves and placements.
#include "qor/lodar/algo/drmApplyMove.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveBookkeeping.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmRecommendation.h"
#include "qor/lodar/algo/drmSettingRange.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Lodar {

void MoveConsumer(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                  DrmRebalHost& dest, const DrmRecommendation* rec) {
   if (consumer.GetConsumerKind() == 2) {
      // Copied: a group's move may change the set's members.
      const DrmAffinSetInfo::GroupSet groups = static_cast<DrmAffinSetInfo&>(consumer)._groups;
      for (const Pelion::Ref<DrmAffinGroupInfo>& group : groups) {
         MoveConsumer(algorithm, *group, dest, rec);
      }
      return;
   }
   DrmRebalHost* src = algorithm.FindHost(consumer.GetHostId());
   const uint64_t d = dest.GetId();
   DrmGoodnessChange change[kDrmNumResources];
   for (int32_t r : algorithm._resources) {
      change[r] = BuildGoodnessChange(algorithm, src, &dest, consumer, r);
      algorithm._goodness[r]->ApplyChange(change[r]);
   }
   // Copied: leaving a group changes the member set.
   const std::vector<DrmRebalVm*> members(consumer._members.begin(), consumer._members.end());
   if (rec != nullptr) {
      for (DrmRebalVm* m : members) {
         m->SetDestination(rec->Involves(0, m->GetId()) ? d : kDrmNoId);
      }
   } else {
      consumer.SetDestination(kDrmNoId);
   }
   const Pelion::Ref<DrmAffinGroupInfo> group = FindAffinityGroupOnHost(consumer, algorithm, d);
   for (DrmRebalVm* m : members) {
      if (group) {
         m->MoveToAffinityGroup(group);
      }
      if (src != nullptr) {
         src->RemoveVm(m, !algorithm._topLevelMarker);
      }
      dest.AddVm(m, true, !algorithm._topLevelMarker);
   }
   UpdateMaxLoads(algorithm, change);
}

void PlaceConsumer(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                   uint64_t hostId) {
   DrmRebalHost* dest = algorithm.FindHost(hostId);
   const DrmRebalHost* src = algorithm.FindHost(consumer.GetHostId());
   for (int32_t r : algorithm._resources) {
      algorithm._goodness[r]->ApplyChange(BuildGoodnessChange(algorithm, src, dest, consumer, r));
   }
   const std::vector<DrmRebalVm*> members(consumer._members.begin(), consumer._members.end());
   for (DrmRebalVm* member : members) {
      DrmRebalVm* v = algorithm.FindVm(member->GetId());
      if (v == nullptr) {
         continue;
      }
      v->SetSourceHostId(hostId);
      dest->AddVm(v, true, !algorithm._topLevelMarker);
      if (const Pelion::Ref<DrmAffinGroupInfo> group =
              FindAffinityGroupOnHost(*v, algorithm, hostId)) {
         v->MoveToAffinityGroup(group);
      }
   }
   for (int32_t r : algorithm._resources) {
      algorithm._peakNormalizedLoad[r] = std::max(
          algorithm._peakNormalizedLoad[r], dest->NormalizedLoad(r, algorithm._noHostStats, 0));
   }
}

namespace {

bool IsMigrationOf(const DrmActionBase& action, const DrmResourceConsumerInfo& consumer) {
   return (action._type == kDrmActionLumo || action._type == kDrmActionStorageLumo) &&
          consumer.HasVmId(static_cast<const DrmActionLumo&>(action).GetVmId());
}

} // namespace

DrmRecommendationList::iterator RetargetPendingMoves(DrmRebalanceAlgorithm& algorithm,
                                                     const DrmMove& move,
                                                     const Pelion::Ref<DrmRecommendation>& rec) {
   DrmRecommendationList& list = algorithm._recommendations;
   const DrmResourceConsumerInfo& c = *move.vm;
   const uint64_t d = move.host->GetId();
   DrmRecommendationNodes nodes;
   const int32_t kind = ClassifyRecommendations(list, c, nodes);
   if (nodes.empty()) {
      if (!rec) {
         return list.end();
      }
      CountRecommendationMigrations(algorithm, *rec, 1);
      list.push_back(rec);
      return std::prev(list.end());
   }
   if (kind == 2) {
      const auto node = nodes.front();
      DrmRecommendation& r = **node;
      const DrmActionList actions = r._actions;
      for (const Pelion::Ref<DrmActionBase>& a : actions) {
         if (!IsMigrationOf(*a, c)) {
            continue;
         }
         auto& lumo = static_cast<DrmActionLumo&>(*a);
         if (rec) {
            DrmActionList involving;
            rec->FindActionsInvolving(rec->_actions.end(), kDrmKindMovedVm, lumo.GetVmId(),
                                      involving);
            if (!involving.empty()) {
               const Pelion::Ref<DrmActionBase> x = involving.front();
               const std::vector<DrmActionBase*> waiting(x->_dependents.begin(),
                                                         x->_dependents.end());
               for (DrmActionBase* dependent : waiting) {
                  const Pelion::Ref<DrmActionBase> keep(dependent);
                  const auto at = std::find(r._actions.begin(), r._actions.end(), a);
                  r.InsertAction(at, keep);
                  rec->RemoveAction(dependent);
               }
               rec->RemoveAction(x.Get());
            }
         }
         if (lumo.GetDestinationHostId() == d) {
            r.RemoveAction(a.Get());
            continue;
         }
         lumo.SetDestinationHostId(d);
         const DrmActionSet prerequisites = a->_prerequisites;
         for (const Pelion::Ref<DrmActionBase>& prereq : prerequisites) {
            RemovePrerequisite(a.Get(), prereq.Get());
         }
         for (const Pelion::Ref<DrmActionBase>& other : r._actions) {
            if (other != a &&
                (other->Involves(kDrmKindSourceHost, d) || other->Involves(kDrmKindPowerHost, d))) {
               AddPrerequisite(a.Get(), other.Get());
            }
         }
      }
      const auto waitsFor = r._prerequisites;
      for (const Pelion::Ref<DrmRecommendation>& prereq : waitsFor) {
         RemovePrerequisite(&r, prereq.Get());
      }
      if (rec) {
         const DrmActionList remaining = rec->_actions;
         for (const Pelion::Ref<DrmActionBase>& action : remaining) {
            r.InsertAction(r._actions.end(), action);
         }
      }
      return node;
   }
   DrmRecommendationList::iterator position = list.end();
   bool first = true;
   for (const auto node : nodes) {
      const Pelion::Ref<DrmRecommendation> r = *node;
      if (first && rec) {
         rec->_rating = r->_rating;
         rec->_reason = r->_reason;
      }
      CountRecommendationMigrations(algorithm, *r, -1);
      if (rec) {
         const std::vector<DrmRecommendation*> waiting(r->_dependents.begin(),
                                                       r->_dependents.end());
         for (DrmRecommendation* dependent : waiting) {
            AddPrerequisite(dependent, rec.Get());
         }
      }
      const auto next = std::next(node);
      RemoveRecommendation(list, node);
      if (first && rec) {
         position = list.insert(next, rec);
         CountRecommendationMigrations(algorithm, *rec, 1);
      }
      first = false;
   }
   return position;
}

void DrmRebalanceAlgorithm::ApplyMove(const DrmMove& move,
                                      const Pelion::Ref<DrmRecommendation>& rec) {
   DrmResourceConsumerInfo& c = *move.vm;
   const uint64_t d = move.host->GetId();
   auto position = _recommendations.end();
   if (c.IsMoved() && c.GetHostId() != d) {
      position = RetargetPendingMoves(*this, move, rec);
   } else if (rec) {
      _recommendations.push_back(rec);
      position = std::prev(_recommendations.end());
      CountRecommendationMigrations(*this, *rec, 1);
   }
   if (position != _recommendations.end()) {
      DrmRecommendationSet before;
      CollectRecommendationsOnTargets(_recommendations.begin(), position, **position, before);
      for (const Pelion::Ref<DrmRecommendation>& prereq : before) {
         AddPrerequisite(position->Get(), prereq.Get());
      }
   }
   if (c.GetHostId() != d) {
      MoveConsumer(*this, c, *FindHost(d), rec.Get());
   }
}

} // namespace Lodar
