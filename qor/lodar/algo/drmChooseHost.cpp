// Choosing the best host of a candidate set.
#include "qor/lodar/algo/drmChooseHost.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmApplyMove.h"
#include "qor/lodar/algo/drmConsumer.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveEvaluation.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmStandbyHosts.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Lodar {

void ChooseBestHost(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                    DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates, DrmMove& move,
                    DrmFaultMap& faults) {
   if (consumer.IsMigrating() || (consumer.IsPoweringOn() && !consumer.IsUnplacedPowerOn())) {
      return;
   }
   if (consumer.IsFixed()) {
      const bool disabled = consumer.IsAutomationDisabled();
      if (!disabled) {
         return;
      }
      if (!consumer.IsUnplacedPowerOn()) {
         RecordUnmovableFaults(reason, consumer, faults);
         return;
      }
   }
   DrmFaultMap local = faults;
   bool noDemand = true;
   for (int32_t r : algorithm._resources) {
      noDemand = noDemand && consumer.GetCappedDemand(r) <= 0;
   }
   for (uint64_t h : candidates) {
      DrmRebalHost* hv = algorithm.FindHost(h);
      if (hv == nullptr || h == consumer.GetHostId()) {
         continue;
      }
      FaultEntry fault;
      if (!CanHostConsumer(*hv, consumer, fault, algorithm._lastLevelMarker) ||
          !consumer.CheckHost(*hv, false, fault)) {
         AddFault(local, reason, consumer.GetId(), h, fault);
         continue;
      }
      DrmMove m;
      m.vm = &consumer;
      m.host = hv;
      m.reason = reason;
      if (MoveInterferesWithRecommendations(algorithm, m) ||
          ConflictsWithPendingRecommendations(algorithm, m)) {
         continue;
      }
      const float g = EvaluateMove(algorithm, m);
      if (!move.IsSet() || g > move.balanceImprove) {
         move = m;
      }
      LogMove(m, algorithm, "Forced", "vm", move.host.Get() == hv, nullptr);
      if (noDemand) {
         break;
      }
   }
   if (!move.IsSet()) {
      faults = local;
   }
}

uint64_t ChooseHostAmongPoweringOn(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                                   DrmResourceConsumerInfo& consumer, const DrmIdSet& candidates) {
   DrmIdSet poweringOn;
   for (uint64_t h : candidates) {
      DrmRebalHost* host = algorithm.FindHost(h);
      if (host != nullptr && host->_hostState == 6) {
         poweringOn.insert(h);
         SetHostState(algorithm, *host, 1);
      }
   }
   if (poweringOn.empty()) {
      return kDrmNoId;
   }
   DrmMove move;
   DrmFaultMap scratch;
   ChooseBestHost(algorithm, reason, consumer, poweringOn, move, scratch);
   for (uint64_t h : poweringOn) {
      SetHostStateById(algorithm, h, 6);
   }
   return move.IsSet() ? move.host->GetId() : kDrmNoId;
}

void RecommendPlacement(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo& consumer,
                        uint64_t hostId, int32_t stars, bool apply) {
   Pelion::Ref<DrmRecommendation> rec(new DrmRecommendation(stars, 11));
   if (Pelion::Ref<DrmActionPower> powerOn = MakeHostPowerOnAction(algorithm, hostId)) {
      rec->InsertAction(rec->_actions.end(), powerOn);
   }
   for (const DrmRebalVm* member : consumer._members) {
      if (member->_state != kDrmPoweringOn || member->GetTargetHostId() != kDrmNoId) {
         continue;
      }
      const int32_t mode = member->GetMode();
      Pelion::Ref<DrmActionInitPlace> place(
          new DrmActionInitPlace(mode == 0 || mode == 2 || mode == 3, kDrmActionInitPlace));
      place->_vmId = member->GetId();
      place->_hostId = hostId;
      rec->InsertAction(rec->_actions.end(), place);
   }
   DrmRecommendationSet freeing;
   CollectRecommendationsInvolving(algorithm._recommendations.begin(),
                                   algorithm._recommendations.end(), hostId, false, freeing);
   for (const Pelion::Ref<DrmRecommendation>& prereq : freeing) {
      AddPrerequisite(rec.Get(), prereq.Get());
   }
   algorithm._recommendations.push_back(rec);
   if (apply) {
      PlaceConsumer(algorithm, consumer, hostId);
   }
}

uint64_t ChooseFtHost(DrmRebalanceAlgorithm& algorithm, DrmRebalVm& vm, size_t firstNew) {
   DrmRecommendationList& list = algorithm._recommendations;
   const auto at = std::next(list.begin(), static_cast<std::ptrdiff_t>(firstNew));
   const Pelion::Ref<DrmRecommendation> rec = *at;
   const uint64_t h = DestinationInRecommendation(*rec, vm.GetId());
   if (GetDrmLogger()->level >= Pelion::Service::kLogVerbose) {
      DrmLog(Pelion::Service::kLogVerbose, "VM %1: Returning host Id %2", vm.GetName(), h);
   }
   PlaceConsumer(algorithm, vm, h);
   list.erase(std::next(at), list.end());
   return h;
}

} // namespace Lodar
