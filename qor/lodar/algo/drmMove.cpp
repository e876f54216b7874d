// Moves: their gain and loss rates over the scheduling interval and the cost-benefit test.
#include "qor/lodar/algo/drmMove.h"

#include "lib/log/panic.h"
#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmMemOverhead.h"
#include "qor/lodar/algo/drmOptions.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Lodar {

namespace {

// Decides whether moving a consumer to another host pays for itself within the scheduling
// interval. CheckCostBenefit drives the path: ComputeCostBenefit asks ResourceCostBenefit for a
// CPU and a memory figure, and GetResourceWeights blends them by how full the hosts are. Each
// figure averages gain, migration loss and downtime loss rates over time, weighted by how long
// each rate applies. Losses are expressed as negative rates, so they are simply added to the
// gains. The resulting score and the move's stars together settle admission.
constexpr int kOptSecondaryMetricWeight = 5;
constexpr int kOptIgnoreDownTimeLessThan = 19;
constexpr int kOptMinStarsForMandMoves = 36;
constexpr int kOptCostBenefit = 1;
constexpr int kOptUseDownTime = 2;
constexpr int kOptSevereImbalanceRelaxCostBenefit = 2;
constexpr int32_t kRelaxDowntime = 2;
constexpr int32_t kRelaxCbDowntime = 3;

const DrmRebalHost& SourceOf(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move) {
   return *algorithm.FindHost(move.vm->GetHostId());
}

// Widened to 64 bits so that sums and differences of capacities cannot overflow.
int64_t Cap(const DrmRebalHost& host, int32_t r) {
   return host._reservationCapacity[r];
}

int32_t LoadOr(int32_t given, const DrmRebalHost& host, int32_t r) {
   return given == -1 ? host._cappedDemand[r] : given;
}

// Loss and gain figures are bounded by the hosts' capacities, so they fit the 32-bit results.
int32_t Narrow(int64_t v) {
   // Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
   return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

DrmMove::DrmMove(const DrmMove& other)
    : vm(other.vm), host(other.host), reason(other.reason), reason2(40),
      balanceImprove(other.balanceImprove), stars(other.stars), costBenefit(other.costBenefit) {}

DrmMove& DrmMove::operator=(const DrmMove& other) {
   vm = other.vm;
   host = other.host;
   reason = other.reason;
   reason2 = 40;
   balanceImprove = other.balanceImprove;
   stars = other.stars;
   costBenefit = other.costBenefit;
   return *this;
}

const char* ResourceName(int32_t r) {
   static const char* const kNames[] = {"cpu", "mem", "sio", "reserv_iops", "disk"};
   return r >= 0 && r < 5 ? kNames[r] : "invalid";
}

// Takes the consumer's demand off the source as a negative change and adds it to the destination,
// each time with the demand figured for that particular host. A side that is left out keeps the
// default values of the change record.
DrmGoodnessChange BuildGoodnessChange(const DrmRebalanceAlgorithm& algorithm,
                                      const DrmRebalHost* srcHost, const DrmRebalHost* dstHost,
                                      const DrmResourceConsumerInfo& vm, int32_t r) {
   const bool noStats = algorithm._noHostStats;
   DrmGoodnessChange change;
   if (srcHost != nullptr && srcHost->_hostState == 1) {
      change.srcHostId = srcHost->GetId();
      change.srcOld = srcHost->NormalizedLoad(r, noStats, 0);
      change.srcNew =
          srcHost->NormalizedLoad(r, noStats, -vm.GetCappedDemandForMove(r, srcHost->GetId()));
   }
   if (dstHost != nullptr) {
      change.dstHostId = dstHost->GetId();
      change.dstOld = dstHost->NormalizedLoad(r, noStats, 0);
      change.dstNew =
          dstHost->NormalizedLoad(r, noStats, vm.GetCappedDemandForMove(r, dstHost->GetId()));
   }
   return change;
}

// The gain is the rise in load that the two hosts can carry within their capacities. With both
// capacities 1000, source load 1200, destination load 300 and a demand of 400, the destination
// rises from 300 to 700 and the source falls from 1000 to 800, a gain of 200. Had the source load
// been 900, both changes would cancel out to 0.
int32_t ComputeMoveGain(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                        int32_t srcLoad, int32_t dstLoad, float* maxLoad) {
   const DrmRebalHost& source = SourceOf(algorithm, move);
   const DrmRebalHost& destination = *move.host;
   const int64_t src = LoadOr(srcLoad, source, r);
   const int64_t dst = LoadOr(dstLoad, destination, r);
   const int64_t u = move.vm->GetCappedDemand(r);
   double f = 1.0;
   if (r == kDrmMem && move.vm->GetConsumerKind() == 0) {
      const auto& vm = static_cast<const DrmRebalVm&>(*move.vm);
      // The test keeps the divisor positive. With 4096 consumed, 1024 active and _memStat18 at
      // 2560, f is 1536 / 3072 = 0.5, so only half the VM's demand is taken off the source.
      if (vm._memConsumed > vm._memActive) {
         f = (static_cast<double>(vm._memConsumed) - vm._memStat18) /
             (static_cast<double>(vm._memConsumed) - vm._memActive);
      }
   }
   const int64_t capSrc = Cap(source, r);
   const int64_t capDst = Cap(destination, r);
   // Compares the source before the move with the destination after it; a value above 1 means
   // demand exceeds capacity.
   if (maxLoad != nullptr) {
      *maxLoad = std::max(static_cast<float>(src) / static_cast<float>(capSrc),
                          static_cast<float>(dst + u) / static_cast<float>(capDst));
   }
   const auto left = static_cast<int64_t>(static_cast<double>(src) - f * static_cast<double>(u));
   return Narrow(std::min(dst + u, capDst) - std::min(dst, capDst) - std::min(src, capSrc) +
                 std::min(left, capSrc));
}

int32_t ComputeAltMoveGain(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r) {
   const DrmRebalHost& source = SourceOf(algorithm, move);
   // A cautious case for the move: the source is at its lower demand bound except for this VM,
   // which keeps its present demand, and the destination is at its upper bound. A source bound of
   // 600, a VM bound of 100 and a VM demand of 400 give 900.
   const int64_t src =
       int64_t{move.vm->GetCappedDemand(r)} + source._demandLower[r] - move.vm->GetDemandLower(r);
   return ComputeMoveGain(algorithm, move, r, Narrow(src), move.host->_demandUpper[r]);
}

int32_t MigrationCost(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                      const DrmRebalHost& host) {
   (void)algorithm;
   switch (r) {
   case kDrmCpu:
      // Both hosts are charged three tenths of one core, for example 750 MHz for a core of 2500
      // MHz.
      return static_cast<int32_t>(0.3 * host._host->_cpuMhzPerCore);
   case kDrmMem:
      // Memory is charged to the destination alone. Hosts are told apart by address, so callers
      // must pass the move's own host object.
      if (&host != move.host.Get()) {
         return 0;
      }
      return Narrow(int64_t{move.vm->GetConsumedMemory()} + move.vm->GetMemoryOverheadEstimate() -
                    move.vm->GetActiveMemory());
   case 2:
      return static_cast<int32_t>(0.5 * move.vm->GetCappedDemand(2));
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", "qor/lodar/algo/drmRebalanceImpl", 1438);
   }
}

// Treats the migration cost as capacity taken away from each host and counts the load that no
// longer fits. A load of 900 on a capacity of 1000 with a cost of 300 gives 700 - 900 = -200,
// while a load of 600 loses nothing. A cost above the capacity leaves zero capacity, not a
// negative one.
int32_t ComputeMigrationLoss(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                             int32_t srcLoad, int32_t dstLoad) {
   const DrmRebalHost& source = SourceOf(algorithm, move);
   const DrmRebalHost& destination = *move.host;
   const int64_t src = LoadOr(srcLoad, source, r);
   const int64_t dst = LoadOr(dstLoad, destination, r);
   const int64_t cs = MigrationCost(algorithm, move, r, source);
   const int64_t cd = MigrationCost(algorithm, move, r, destination);
   const int64_t capSrc = Cap(source, r);
   const int64_t capDst = Cap(destination, r);
   return Narrow(std::min(src, std::max<int64_t>(capSrc - cs, 0)) - std::min(src, capSrc) +
                 std::min(dst, std::max<int64_t>(capDst - cd, 0)) - std::min(dst, capDst));
}

int32_t ComputeLaterMigrationLoss(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move,
                                  int32_t r) {
   return ComputeMigrationLoss(algorithm, move, r, SourceOf(algorithm, move)._demandUpper[r],
                               move.host->_demandUpper[r]);
}

// Adds the VM's own missing demand to the migration loss, using either present figures or, for the
// later stretch, upper bounds. The result is kept from falling below minus the two capacities
// together.
int32_t ComputeDowntimeLoss(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                            bool later) {
   const DrmRebalHost& source = SourceOf(algorithm, move);
   const DrmRebalHost& destination = *move.host;
   int64_t src;
   int64_t dst;
   int64_t v;
   if (later) {
      src = source._demandUpper[r];
      dst = destination._demandUpper[r];
      v = std::min<int64_t>(move.vm->GetDemandUpper(r), Cap(source, r));
   } else {
      src = source._cappedDemand[r];
      dst = destination._cappedDemand[r];
      v = std::min(move.vm->GetCappedDemand(r), move.vm->GetUsage(r));
   }
   // The VM's CPU demand leaves the source while it is down; its memory demand stays in the load.
   if (r == kDrmCpu) {
      src -= v;
   }
   const int64_t loss = ComputeMigrationLoss(algorithm, move, r, Narrow(src), Narrow(dst));
   return Narrow(std::max(loss - v, -(Cap(source, r) + Cap(destination, r))));
}

float ResourceCostBenefit(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                          int32_t migrationMs, int32_t downtimeMs, float& maxLoad) {
   const DrmRebalHost& source = SourceOf(algorithm, move);
   const DrmRebalHost& destination = *move.host;
   const int64_t h = int64_t{DrmIntervalSecs(*algorithm._module)} * 1000;
   const int64_t g1 = ComputeMoveGain(algorithm, move, r, -1, -1, &maxLoad);
   // Capped by the first gain, so the later stretch is never rated better than the present one.
   const int64_t g2 = std::min<int64_t>(ComputeAltMoveGain(algorithm, move, r), g1);
   const float s = source._minStablePeriod[r];
   const float d = destination._minStablePeriod[r];
   // The shorter stable period counts, and a destination period of zero or less is ignored. Until
   // t the present rates apply, after it the later ones.
   const float x = d > 0.0f ? std::min(s, d) : s;
   const auto t = static_cast<int64_t>(std::max(x, 0.0f) * 1000.0);

   int64_t value;
   if (migrationMs < 0) {
      const int64_t tp = std::min(t, h);
      // With h = 300000, tp = 120000, g1 = 200 and g2 = -50 this gives (24000000 - 9000000) /
      // 300000 = 50.
      value = (tp * g1 + (h - tp) * g2) / h;
   } else {
      const DrmOptions& options = algorithm.Options();
      const int64_t b = migrationMs;
      int64_t dt = downtimeMs;
      const int32_t relax = options.GetEnumOption(kOptSevereImbalanceRelaxCostBenefit);
      if (dt < int64_t{options.GetIntOption(kOptIgnoreDownTimeLessThan)} * 1000 ||
          !options.GetBoolOption(kOptUseDownTime) ||
          (algorithm._severeImbalance && (relax == kRelaxDowntime || relax == kRelaxCbDowntime))) {
         dt = 0;
      }
      const int64_t l1 = ComputeMigrationLoss(algorithm, move, r);
      const int64_t l2 = std::min<int64_t>(ComputeLaterMigrationLoss(algorithm, move, r), l1);
      int64_t e1 = 0;
      int64_t e2 = 0;
      if (dt > 0) {
         e1 = ComputeDowntimeLoss(algorithm, move, r, false);
         e2 = ComputeDowntimeLoss(algorithm, move, r, true);
      }
      // Stretch lengths of L1, L2, E1, E2, G1 and G2 inside [0, m].
      int64_t len[6] = {};
      int64_t m;
      // The migration time b includes the downtime, which comes at its end, so the VM runs for the
      // first b - dt milliseconds.
      const int64_t run = b - dt;
      if (b >= t && b >= h) {
         // The migration outlasts both the stable period and the interval, so no stretch of gain
         // is left.
         m = b;
         if (run > t) {
            len[0] = t, len[1] = run - t, len[3] = dt;
         } else {
            len[0] = run, len[2] = t - b + dt, len[3] = b - t;
         }
      } else if (t >= h) {
         // The stable period covers the whole interval, so the average runs up to t and the later
         // rates play no part.
         m = t;
         len[0] = run, len[2] = dt, len[4] = t - b;
      } else {
         m = h;
         if (run > t) {
            len[0] = t, len[1] = run - t, len[3] = dt, len[5] = h - b;
         } else if (t <= b) {
            // Here t falls inside the downtime and splits it. With b = 60000, dt = 1000 and t =
            // 59500, the downtime divides into 500 at e1 and 500 at e2.
            len[0] = run, len[2] = t - b + dt, len[3] = b - t, len[5] = h - b;
         } else {
            // With h = 300000, b = 60000, dt = 1000 and t = 120000, the stretches are 59000, 1000,
            // 60000 and 180000, which add up to h.
            len[0] = run, len[2] = dt, len[4] = t - b, len[5] = h - t;
         }
      }
      // The order must match the indexes used for len.
      const int64_t rates[6] = {l1, l2, e1, e2, g1, g2};
      // Summed in 64 bits, not 32: a stretch of a five-minute interval in milliseconds times
      // a rate above 7158 already passes 2^31, and a wrapped sum turns a gain into a loss.
      int64_t sum = 0;
      for (int i = 0; i < 6; ++i) {
         sum += len[i] * rates[i];
      }
      value = sum / m;
   }
   // Dividing by the combined capacity makes CPU and memory comparable: a rate of 50 on two hosts
   // of 1000 gives 0.025.
   return static_cast<float>(value) / static_cast<float>(Cap(source, r) + Cap(destination, r));
}

float ComputeCostBenefit(const DrmRebalanceAlgorithm& algorithm, DrmMove& move) {
   if (!algorithm.Options().GetBoolOption(kOptCostBenefit)) {
      return 0.0f;
   }
   // The migration time is converted from seconds, while the downtime is passed on as milliseconds
   // already.
   const auto b = static_cast<int32_t>(move.vm->GetMigrationTime() * 1000.0);
   const auto d = static_cast<int32_t>(move.vm->GetDownTime());
   float maxLoad[2] = {};
   const float cpu = ResourceCostBenefit(algorithm, move, kDrmCpu, b, d, maxLoad[0]);
   const float mem = ResourceCostBenefit(algorithm, move, kDrmMem, b, d, maxLoad[1]);
   float w[2];
   algorithm.GetResourceWeights(maxLoad, w);
   move.costBenefit = cpu * w[0] + mem * w[1];
   return move.costBenefit;
}

void LogMove(const DrmMove& move, const DrmRebalanceAlgorithm& algorithm, const char* label1,
             const char* label2, bool recommended, const char* reasonText) {
   // Returning early spares the goodness calculations below when nothing would be logged.
   if (GetDrmLogger()->level < Pelion::Service::kLogVerbose) {
      return;
   }
   // Unlike the rate calculations, logging copes with a source host that is not found.
   const DrmRebalHost* source = algorithm.FindHost(move.vm->GetHostId());
   DrmLog(Pelion::Service::kLogVerbose, "%1 move: %2-%3, move %4 from %5 to %6",
          recommended ? "rec" : "norec", label1, label2, move.vm->GetName(),
          source != nullptr ? source->GetName() : std::string("nowhere"), move.host->GetName());
   for (int32_t r : algorithm._resources) {
      const DrmGoodnessChange change =
          BuildGoodnessChange(algorithm, source, move.host.Get(), *move.vm, r);
      const float result =
          algorithm._goodness[r] ? algorithm._goodness[r]->GainOfChange(change) : 0.0f;
      DrmLog(Pelion::Service::kLogVerbose, "%1: %2 %3 %4 %5 %6", ResourceName(r), change.srcOld,
             change.srcNew, change.dstOld, change.dstNew, result);
   }
   // Sixty-four characters hold any finite float at four decimals, since the largest has 39 digits
   // before the point.
   char improve[64];
   char benefit[64];
   std::snprintf(improve, sizeof improve, "%.4f", static_cast<double>(move.balanceImprove));
   std::snprintf(benefit, sizeof benefit, "%.4f", static_cast<double>(move.costBenefit));
   DrmLog(Pelion::Service::kLogVerbose,
          "balanceImprove: %1, costBenefit: %2,stars: %3, reason: %4 %5", improve, benefit,
          move.stars, DrmReasonToString(move.reason), reasonText != nullptr ? reasonText : "");
}

} // namespace Lodar

namespace Lodar {

// Equal weights apply while neither resource is over capacity. Otherwise the option gives the
// percentage left to the less pressing resource, and memory takes precedence when both are over.
// With an option of 20, overloaded memory gives CPU 0.2 and memory 0.8; overloaded CPU alone gives
// the reverse.
void DrmRebalanceAlgorithm::GetResourceWeights(const float* maxLoads, float* weights) const {
   if (maxLoads[kDrmCpu] <= 1.0f && maxLoads[kDrmMem] <= 1.0f) {
      weights[0] = 0.5f;
      weights[1] = 0.5f;
      return;
   }
   const float p = static_cast<float>(Options().GetIntOption(kOptSecondaryMetricWeight)) / 100.0f;
   weights[0] = maxLoads[kDrmMem] > 1.0f ? p : 1.0f - p;
   weights[1] = 1.0f - weights[0];
}

bool DrmRebalanceAlgorithm::CheckCostBenefit(DrmMove& move) const {
   // The cast drops the fraction towards zero, so a cost benefit of -0.25 scores -2: a move with 1
   // star is rejected and one with 2 stars passes. The floor of -4 means that a move with 4 stars
   // passes whatever its cost.
   const auto score = static_cast<int32_t>(ComputeCostBenefit(*this, move) * 10.0);
   const int32_t s = std::max(score, -4);
   if (s + move.stars < 0) {
      LogMove(move, *this, DrmReasonToString(move.reason), "admission", false,
              "rejected by cost benefit");
      return false;
   }
   // Stars are raised only on acceptance and stop at 4. A second call on the same move would start
   // from the raised value.
   move.stars = std::min(move.stars + Options().GetIntOption(kOptMinStarsForMandMoves), 4);
   return true;
}

// The figure is in seconds; ComputeCostBenefit multiplies the same one by 1000.
float DrmRebalanceAlgorithm::GetConsumerMigrationTime(const DrmMove& move) const {
   return move.vm->GetMigrationTime();
}

} // namespace Lodar
