// Choosing the best host of a candidate set.
#include "qor/lodar/algo/drmChooseHost.h"

#include "qor/lodar/algo/drmConsumer.h"
#include "qor/lodar/algo/drmMove.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveEvaluation.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <cstdint>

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

} // namespace Lodar
