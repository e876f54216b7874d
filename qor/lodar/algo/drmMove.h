// A proposed move of one consumer to another host, and the test whether it pays for itself
// within the scheduling interval.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmConsumer.h"
#include "qor/lodar/algo/drmGoodness.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalHost.h"

#include <cstdint>

namespace Lodar {

class DrmRebalanceAlgorithm;

struct DrmMove {
   DrmMove() = default;
   // Every field but the second reason, which a copy always resets.
   DrmMove(const DrmMove& other);
   DrmMove& operator=(const DrmMove& other);

   bool IsSet() const { return vm && host; }

   Pelion::Ref<DrmResourceConsumerInfo> vm;
   Pelion::Ref<DrmRebalHost> host;
   int32_t reason = kDrmReasonInvalid;
   int32_t reason2 = 40;
   float balanceImprove = -2147483648.0f;
   int32_t stars = -1;
   float costBenefit = 0.0f;
};

// "cpu", "mem", "sio", "reserv_iops", "disk"; "invalid" for any other index.
const char* ResourceName(int32_t r);

// A null or unusable source counts as no source.
DrmGoodnessChange BuildGoodnessChange(const DrmRebalanceAlgorithm& algorithm,
                                      const DrmRebalHost* srcHost, const DrmRebalHost* dstHost,
                                      const DrmResourceConsumerInfo& vm, int32_t r);

// The move's VM must run on a host of the algorithm. Loads of -1 stand for the hosts' current
// loads; rates are in resource units, figures summed in 64 bits.
int32_t ComputeMoveGain(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                        int32_t srcLoad = -1, int32_t dstLoad = -1, float* maxLoad = nullptr);
int32_t ComputeAltMoveGain(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r);
int32_t MigrationCost(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                      const DrmRebalHost& host);
int32_t ComputeMigrationLoss(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                             int32_t srcLoad = -1, int32_t dstLoad = -1);
int32_t ComputeLaterMigrationLoss(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move,
                                  int32_t r);
int32_t ComputeDowntimeLoss(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                            bool later);
// Times in milliseconds; a negative migration time leaves out the losses.
float ResourceCostBenefit(const DrmRebalanceAlgorithm& algorithm, const DrmMove& move, int32_t r,
                          int32_t migrationMs, int32_t downtimeMs, float& maxLoad);
// Stores the result in the move unless the option CostBenefit is off.
float ComputeCostBenefit(const DrmRebalanceAlgorithm& algorithm, DrmMove& move);

// The move and its goodness changes at verbose level.
void LogMove(const DrmMove& move, const DrmRebalanceAlgorithm& algorithm, const char* label1,
             const char* label2, bool recommended, const char* reasonText);

} // namespace Lodar
