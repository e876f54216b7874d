// Affinity groups, the minimum goodness and recommendation bookkeeping.
#include "qor/lodar/algo/drmMoveBookkeeping.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmIdSet.h"
#include "qor/lodar/algo/drmOptions.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

namespace Lodar {

// Prepares and updates state that rebalance steps share: the affinity groups on the VM views, the
// minimum goodness, and the recommendation list with its migration counters. Grouping writes a
// group reference into each view, and BuildAffinitySetOfGroup reads those references back, so
// grouping has to come first. A power-off recommendation takes its prerequisites from the list as
// it stands, so the moves off its host must be appended before it is made.
void BuildAffinityGroups(DrmRebalanceAlgorithm& algorithm) {
   for (const auto& [id, view] : algorithm._rebalVms) {
      if (view->_affinityGroup || view->GetAffineVms().empty()) {
         continue;
      }
      // Made even when no affine VM shares the host, which leaves this VM in a group of one.
      Pelion::Ref<DrmAffinGroupInfo> group(new DrmAffinGroupInfo());
      view->SetAffinityGroup(group);
      group->AddMember(view.Get());
      const uint64_t hostId = view->GetHostId();
      for (uint64_t affineId : view->GetAffineVms()) {
         DrmRebalVm* affine = algorithm.FindVm(affineId);
         // VMs that run nowhere share the all-ones host and group together.
         if (affine == nullptr || affine->GetHostId() != hostId) {
            continue;
         }
         affine->SetAffinityGroup(group);
         group->AddMember(affine);
      }
   }
}

void ComputeMinGoodness(DrmRebalanceAlgorithm& algorithm) {
   // The option is in thousandths: 250 gives 0.25.
   algorithm._minGoodness =
       static_cast<float>(algorithm.Options().GetIntOption(kOptMinGoodness) / 1000.0);
   DrmIdSet balancing;
   BalancingHostIdsInState(algorithm, 1, balancing);
   const auto n = static_cast<float>(balancing.size());
   const int32_t k = algorithm._poweredOnVmCount;
   // A zero or negative setting bypasses the cap below and is used by its magnitude: -300 gives
   // 0.3.
   if (algorithm._minGoodness <= 0.0f) {
      algorithm._minGoodness = -algorithm._minGoodness;
      return;
   }
   if (k > 0 && n > 0.0f) {
      // With 8 balancing hosts and 10 powered-on VMs, t is 2 / 40 = 0.05, which lowers a setting
      // of 0.25 to 0.05. The guard above keeps a zero k out of the divisor and lets the setting
      // stand.
      float t = std::sqrt(0.5f * n) * (1.0f / (4.0f * static_cast<float>(k)));
      // Keeps the threshold from shrinking towards zero: 2 hosts and 5000 VMs give 0.00005, which
      // becomes 0.0002.
      if (t >= -0.0001f && t <= 0.0001f) {
         t = 0.0002f;
      }
      algorithm._minGoodness = std::min(algorithm._minGoodness, t);
   }
}

Pelion::Ref<DrmRecommendation> MakePowerRecommendation(DrmRebalanceAlgorithm& algorithm,
                                                       uint64_t hostId, bool powerOn,
                                                       int32_t type) {
   Pelion::Ref<DrmRecommendation> rec(new DrmRecommendation(type, powerOn ? 7 : 8));
   const DrmRebalHost* host = algorithm.FindHost(hostId);
   const int32_t level = host != nullptr ? host->GetHostAttr7() : 0;
   // Level 3 covers both directions and level 2 only power-on; an unknown host has level 0 and is
   // not automatic.
   const bool automatic = level == 3 || (level == 2 && powerOn);
   Pelion::Ref<DrmActionPower> action(new DrmActionPower(automatic, kDrmActionPower));
   action->_hostId = hostId;
   action->_powerOn = powerOn;
   rec->InsertAction(rec->_actions.end(), action);
   if (!powerOn) {
      // The host enters standby only after the moves off it.
      DrmRecommendationSet involved;
      // Collected before rec joins the list, so that it cannot find itself there and wait for
      // itself.
      CollectRecommendationsInvolving(algorithm._recommendations.begin(),
                                      algorithm._recommendations.end(), hostId, true, involved);
      for (const Pelion::Ref<DrmRecommendation>& prereq : involved) {
         AddPrerequisite(rec.Get(), prereq.Get());
      }
   }
   algorithm._recommendations.push_back(rec);
   return rec;
}

// A delta of 1 counts the moves and -1 takes them back. For a move from host 3 to host 5, the
// first counter of host 3, the second of host 5 and the total each change by delta.
void CountRecommendationMigrations(DrmRebalanceAlgorithm& algorithm,
                                   const DrmRecommendation& recommendation, int32_t delta) {
   DrmActionList moves;
   recommendation.GetActionsOfType(kDrmActionLumo, moves);
   recommendation.GetActionsOfType(kDrmActionStorageLumo, moves);
   for (const Pelion::Ref<DrmActionBase>& action : moves) {
      const auto* move = static_cast<const DrmActionLumo*>(action.Get());
      algorithm._hostMoveCounts[move->GetSourceHostId()].first += delta;
      algorithm._hostMoveCounts[move->GetDestinationHostId()].second += delta;
      algorithm._appliedMoveCount += delta;
   }
}

void CloneRecommendations(const DrmRecommendationList& source, DrmRecommendationList& target) {
   std::map<const DrmRecommendation*, DrmRecommendation*> copies;
   for (const Pelion::Ref<DrmRecommendation>& rec : source) {
      Pelion::Ref<DrmRecommendation> copy(new DrmRecommendation(*rec));
      copies[rec.Get()] = copy.Get();
      target.push_back(copy);
   }
   // Needs its own pass because a prerequisite may stand later in source than the recommendation
   // waiting for it. Edges to recommendations outside source are dropped.
   for (const Pelion::Ref<DrmRecommendation>& rec : source) {
      DrmRecommendation* copy = copies[rec.Get()];
      for (const Pelion::Ref<DrmRecommendation>& prereq : rec->_prerequisites) {
         const auto found = copies.find(prereq.Get());
         if (found != copies.end()) {
            AddPrerequisite(copy, found->second);
         }
      }
   }
}

// Members can refer to different groups. If A and C each list B on the same host but not each
// other, and A is handled first, B joins A's group and then refers to C's, so the set for A's
// group holds both.
Pelion::Ref<DrmAffinSetInfo> BuildAffinitySetOfGroup(const DrmRebalanceAlgorithm& algorithm,
                                                     const DrmAffinGroupInfo& group) {
   DrmAffinSetInfo::GroupSet groups;
   for (uint64_t id : group.GetMemberIds()) {
      const DrmRebalVm* view = algorithm.FindVm(id);
      if (view != nullptr && view->_affinityGroup) {
         groups.insert(view->_affinityGroup);
      }
   }
   return Pelion::Ref<DrmAffinSetInfo>(new DrmAffinSetInfo(groups));
}

} // namespace Lodar
