// Scoring of proposed moves.
#include "qor/lodar/algo/drmMoveEvaluation.h"

#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Lodar {

namespace {

// Scores a proposed move by how much it would even out the load, and writes the score back into
// the move. EvaluateMove asks ResourceImprovement for the gain on each configured resource; an
// affinity set is passed on to SetResourceImprovement, because its groups may leave several hosts
// at once. The peak loads returned beside the gains drive the resource weights and the extra value
// added to the total. The algorithm object is only read, so a move can be scored without being
// applied.
int32_t DefaultReason(int32_t r) {
   switch (r) {
   case kDrmCpu:
      return 10; // fairnessCpuAvg
   case kDrmMem:
      return 9; // fairnessMemAvg
   case 2:
      return 15; // balanceDatastoreIOLoad
   case 3:
      return 17; // balanceDatastoreIOPSReservation
   case 4:
      return 16; // balanceDatastoreSpaceUsage
   default:
      return 17;
   }
}

} // namespace

float ResourceImprovement(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                          float& srcMax, float& dstMax) {
   // A consumer of kind 2 is an affinity set without a single source host, so the one-source path
   // below cannot describe it.
   if (move.vm->GetConsumerKind() == 2) {
      return SetResourceImprovement(algorithm, move, r, srcMax, dstMax);
   }
   // Looked up here, so a move made in another algorithm object is judged by these views.
   const DrmRebalHost* src = algorithm.FindHost(move.vm->GetHostId());
   const DrmRebalHost* dst = algorithm.FindHost(move.host->GetId());
   const DrmGoodnessChange change = BuildGoodnessChange(algorithm, src, dst, *move.vm, r);
   const float gain = algorithm._goodness[r]->GainOfChange(change);
   srcMax = std::max(change.srcOld, change.srcNew);
   if (r == 2) {
      srcMax = std::max(srcMax, 1.0f);
   }
   dstMax = std::max(change.dstOld, change.dstNew);
   return gain;
}

float SetResourceImprovement(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                             float& srcMax, float& dstMax) {
   // Cleared first because the loop folds each group's source loads into srcMax with max.
   srcMax = 0.0f;
   dstMax = 0.0f;
   const DrmRebalHost* dst = algorithm.FindHost(move.host->GetId());
   const DrmGoodnessMetric& metric = *algorithm._goodness[r];
   // The trial changes go into a copy of the same metric kind, so the algorithm's own goodness
   // stays as it was for the next candidate.
   Pelion::Ref<DrmGoodnessMetric> scratch(CreateGoodnessMetric(metric.GetKind()));
   scratch->CopyFrom(metric);

   const float d0 = dst->NormalizedLoad(r, algorithm._noHostStats, 0);
   float acc = 0.0f;
   const auto& set = static_cast<const DrmAffinSetInfo&>(*move.vm);
   for (const Pelion::Ref<DrmAffinGroupInfo>& group : set._groups) {
      const DrmRebalHost* src = algorithm.FindHost(group->GetHostId());
      DrmGoodnessChange change = BuildGoodnessChange(algorithm, src, dst, *group, r);
      // Each group is measured against the destination as it stands now, so only the differences
      // can be summed. With d0 at 0.4 and groups that would raise it to 0.5 and 0.6, acc becomes
      // 0.3 and the arrival below runs from 0.4 to 0.7.
      acc += change.dstNew - change.dstOld;
      change.dstOld = 0.0f;
      change.dstNew = 0.0f;
      // The source side alone; the destination takes the sum below.
      scratch->ApplyChange(change);
      srcMax = r == 2 ? 1.0f : std::max({srcMax, change.srcOld, change.srcNew});
   }
   DrmGoodnessChange arrival;
   arrival.srcHostId = 0;
   arrival.dstHostId = 0;
   arrival.dstOld = d0;
   arrival.dstNew = d0 + acc;
   scratch->ApplyChange(arrival);

   // The difference is positive when the imbalance falls: 0.30 before and 0.22 after hands 0.08 to
   // ScaleGain.
   const float gain = metric.ScaleGain(metric.GetImbalance() - scratch->GetImbalance());
   dstMax = std::max(d0, d0 + acc);
   return gain;
}

float EvaluateMove(const DrmRebalanceAlgorithm& algorithm, DrmMove& move) {
   float gain[kDrmNumResources] = {};
   float peak[kDrmNumResources] = {};
   float dstPeak[kDrmNumResources] = {};
   for (int32_t r : algorithm._resources) {
      float srcMax = 0.0f;
      float dstMax = 0.0f;
      gain[r] = ResourceImprovement(algorithm, move, r, srcMax, dstMax);
      // The cluster's current peak is included, so the weights reflect the most loaded host even
      // when this move doesn't touch it.
      peak[r] = std::max({algorithm._peakNormalizedLoad[r], srcMax, dstMax});
      dstPeak[r] = dstMax;
   }
   float w[2] = {};
   algorithm.GetResourceWeights(peak, w);

   float total = algorithm.GetExtraValue(dstPeak);
   int32_t leading = -1;
   float leadingSize = 0.0f;
   for (int32_t r : algorithm._resources) {
      // Only CPU and memory carry weights.
      const float weighted = r < 2 ? gain[r] * w[r] : 0.0f;
      total += weighted;
      // The first resource always leads at the start, even with a weighted gain of 0; later ones
      // need a strictly larger size. Size ignores sign: CPU at 0.10 and memory at -0.15 make
      // memory lead, giving reason 9.
      if (leading < 0 || std::fabs(weighted) > leadingSize) {
         leading = r;
         leadingSize = std::fabs(weighted);
      }
   }
   move.balanceImprove = total;
   move.stars = algorithm.StarRatingOf(total);
   // A reason set by the caller is kept. No resource leads only when the resource list is empty.
   if (move.reason == kDrmReasonInvalid) {
      move.reason = leading < 0 ? 17 : DefaultReason(leading);
   }
   return total;
}

} // namespace Lodar
