// Move recommendations and the standby-host choice.
#include "qor/lodar/algo/drmMoveRecommendation.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmStandbyHosts.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

namespace Lodar {

// Turns a chosen move into a recommendation of concrete actions, and picks a standby host to
// switch on when a consumer needs one. BuildMoveRecommendation gathers the destination's power-on
// and the migrations, and both apply functions hand its result to the algorithm's ApplyMove.
// ApplyMoveAfterBookmark also folds in whatever was recommended since a given point, so that one
// recommendation carries the whole sequence. ChooseStandbyHostToPowerOn tries hosts by switching
// each on in the model and back again, so it changes the algorithm temporarily while it runs.
DrmMove MakeRepairMove(Pelion::Ref<DrmResourceConsumerInfo> consumer, DrmRebalHost* host,
                       int32_t reason, int32_t stars) {
   DrmMove move;
   move.vm = std::move(consumer);
   move.host = host;
   move.reason = reason;
   move.reason2 = 40;
   // This is -2^31, which a float holds exactly. In an ordering by higher balanceImprove, such a
   // move comes after those with an ordinary score.
   move.balanceImprove = -2147483648.0f;
   move.stars = stars;
   move.costBenefit = 0.0f;
   return move;
}

Pelion::Ref<DrmRecommendation> BuildMoveRecommendation(DrmRebalanceAlgorithm& algorithm,
                                                       const DrmMove& move) {
   const uint64_t h = move.host->GetId();
   const Pelion::Ref<DrmActionPower> powerOn = MakeHostPowerOnAction(algorithm, h);
   DrmActionList actions;
   // The power-on has to be the first action, since the prerequisite loop below starts at the
   // second one.
   if (powerOn) {
      actions.push_back(powerOn);
   }
   if (move.vm->GetConsumerKind() == 2) {
      // Each group of the set keeps its own member list, but all of them migrate to the same host.
      for (const Pelion::Ref<DrmAffinGroupInfo>& group :
           static_cast<const DrmAffinSetInfo&>(*move.vm)._groups) {
         algorithm.MakeMigrationActions(group->_members, h, actions);
      }
   } else {
      algorithm.MakeMigrationActions(move.vm->_members, h, actions);
   }
   if (actions.empty()) {
      return nullptr;
   }
   // Every migration is made to wait for the power-on, as the host cannot receive a VM before it
   // runs. With a power-on and two migrations, both migrations get the prerequisite.
   if (powerOn && actions.size() > 1) {
      for (auto it = std::next(actions.begin()); it != actions.end(); ++it) {
         AddPrerequisite(it->Get(), powerOn.Get());
      }
   }
   Pelion::Ref<DrmRecommendation> rec(new DrmRecommendation(move.stars, move.reason));
   rec->SwapActions(actions);
   rec->_reason2 = move.reason2;
   return rec;
}

void ApplyMoveAfterBookmark(DrmRebalanceAlgorithm& algorithm, const DrmMove& move,
                            const DrmRecommendation& bookmark) {
   Pelion::Ref<DrmRecommendation> rec = BuildMoveRecommendation(algorithm, move);
   // A move without actions of its own still needs a recommendation to collect those made after
   // the bookmark.
   if (!rec) {
      rec = new DrmRecommendation(move.stars, move.reason);
   }
   DrmRecommendationList& list = algorithm._recommendations;
   auto pos = list.begin();
   // The bookmark is found by Equals rather than by address. If it isn't in the list, nothing is
   // folded and the list stays as it is.
   while (pos != list.end() && !(*pos)->Equals(&bookmark)) {
      ++pos;
   }
   if (pos != list.end()) {
      const auto front = rec->_actions.begin();
      for (auto it = std::next(pos); it != list.end(); ++it) {
         rec->MergeActions(front, rec->_actions.end(), **it, true);
      }
      // Removal waits until all the merging is done, because the loop above reads its actions from
      // these same entries. The bookmark itself stays.
      while (std::next(pos) != list.end()) {
         RemoveRecommendation(list, std::next(pos));
      }
   }
   if (!rec->_actions.empty()) {
      algorithm.ApplyMove(move, rec);
   }
}

void DrmRebalanceAlgorithm::ApplyCandidateMove(const DrmMove& move) {
   ApplyMove(move, BuildMoveRecommendation(*this, move));
}

uint64_t ChooseStandbyHostToPowerOn(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                                    const DrmResourceConsumerInfo& consumer,
                                    const DrmIdSet& candidates) {
   const DrmIdSet hosts = consumer.GetCandidateHosts();
   if (hosts.empty()) {
      return kDrmNoId;
   }
   // Summed in 64 bits: a cluster's capacity in MHz overflows 32 bits.
   int64_t cap[kDrmNumResources];
   for (int r = 0; r < kDrmNumResources; ++r) {
      cap[r] = algorithm._poweredOnCapacity[r];
   }
   // This picks the measure for the whole search: with enough capacity, hosts are compared by
   // distance from a target ratio; otherwise by the shortfall they leave. The two kinds of
   // distance are never mixed in one call.
   const bool enough = IsStandbyCapacitySufficient(algorithm);
   int32_t before[kDrmNumResources] = {};
   float target = 0.0f;
   if (enough) {
      // The option is a percentage: 63 becomes 0.63.
      target = static_cast<float>(algorithm.Options().GetIntOption(kOptDemandCapacityRatioTarget) /
                                  100.0);
   } else {
      ComputeShortfall(algorithm, before);
   }
   DrmRebalHost* best = nullptr;
   float bestDist = -1.0f;
   auto* mutableConsumer = const_cast<DrmResourceConsumerInfo*>(&consumer);
   for (uint64_t h : hosts) {
      // With automation disabled, the consumer may only go to its recorded host.
      if (consumer.IsAutomationDisabled() && h != consumer.GetRecordedHostId()) {
         continue;
      }
      DrmRebalHost* hv = algorithm.FindHost(h);
      if (candidates.count(h) == 0 || hv == nullptr || hv->GetHostAttr7() == 0 ||
          !IsMoveAdmissible(algorithm, mutableConsumer, reason, hv)) {
         continue;
      }
      // Only a host in standby (state 5) is chosen. Its fit and the shortfall it leaves are
      // judged with the host switched on once: each switch recomputes the cluster's goodness.
      if (hv->_hostState != 5) {
         continue;
      }
      SetHostState(algorithm, *hv, 1);
      FaultEntry fault;
      // Once a host whose attribute 7 isn't 1 has been found, hosts with the value 1 are passed
      // over however well they fit.
      const bool skipped =
          !CanHostConsumer(*hv, consumer, fault, algorithm._lastLevelMarker) ||
          (best != nullptr && hv->GetHostAttr7() == 1 && best->GetHostAttr7() != 1);
      int32_t after[kDrmNumResources];
      if (!skipped && !enough) {
         ComputeShortfall(algorithm, after);
      }
      // The host goes back to standby before the skip test, so the rejected path restores the
      // model too. An early continue above this line would leave the host switched on for the
      // candidates that follow.
      SetHostState(algorithm, *hv, 5);
      if (skipped) {
         continue;
      }
      float d;
      int32_t index = 0;
      if (enough) {
         int64_t with[kDrmNumResources];
         for (int r = 0; r < kDrmNumResources; ++r) {
            with[r] = cap[r];
         }
         for (int32_t r : algorithm._resources) {
            with[r] += hv->_reservationCapacity[r];
         }
         const float x = DrmMaxResourceRatio(with, algorithm._cappedDemandSum0, index);
         // Distance counts in both directions. With a target of 0.63, a host giving 0.70 (0.07
         // away) beats one giving 0.50 (0.13 away).
         d = std::fabs(x - target);
      } else {
         d = std::fabs(DrmMaxResourceRatio32(before, after, index));
      }
      // The strict comparison keeps the host met first when distances are equal.
      bool take = best == nullptr || d < bestDist;
      // When two hosts both reach distance 0 in the shortfall case, the later one wins only if it
      // is smaller in both CPU and memory, so no more capacity than needed is switched on.
      if (!enough && d == 0.0f && bestDist == 0.0f && best != nullptr &&
          hv->_rawCapacity[kDrmCpu] < best->_rawCapacity[kDrmCpu] &&
          hv->_rawCapacity[kDrmMem] < best->_rawCapacity[kDrmMem]) {
         take = true;
      }
      if (take) {
         best = hv;
         bestDist = d;
      }
   }
   return best != nullptr ? best->GetId() : kDrmNoId;
}

} // namespace Lodar
