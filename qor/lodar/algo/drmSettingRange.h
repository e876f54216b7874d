// Resource-setting ranges: each VM's and group's settings turned into a range per kind.
// Kinds 0-4 are CPU (MHz), 5-10 memory (MB); later kinds read earlier kinds of the same owner.
#pragma once

#include <cstdint>

namespace Lodar {

struct DrmGoodnessChange;
class DrmModule;
class DrmRebalGroup;
class DrmRebalVm;
class DrmRebalanceAlgorithm;

constexpr int kDrmNumRangeKinds = 11;

struct DrmSettingRange {
   int32_t max = 0;
   int32_t min = 0;
   int32_t value = 0;
   int32_t shares = 0;
   // Demand kinds only (0, 5, 6, 8, 9).
   float demand = 0.0f;
   float idleFactor = 0.0f;
   // Kind 9 only: the memory demand raised to at least `min`.
   int32_t demandFloor = 0;
};

struct DrmRangeBlock {
   DrmSettingRange kinds[kDrmNumRangeKinds];
};

bool IsDemandKind(int kind);
// 0.0 for 0 (and for 100, which would divide by zero), else 100 / (100 - percent).
float IdleTaxFactor(int32_t percent);
// Shares per unit of value, the idle part of a demand kind's value taxed; 100000000 for a
// value of 0.
float SharesPerValue(const DrmSettingRange& range, int kind);
// Kinds above 10 give kind 5.
DrmSettingRange& GetRange(DrmRangeBlock& block, int kind);
const DrmSettingRange& GetRange(const DrmRangeBlock& block, int kind);
void AddToValue(DrmSettingRange& range, int32_t delta);

void ComputeVmRange(DrmSettingRange& range, DrmRebalVm& vm, const DrmModule& module, int kind,
                    int32_t maxCoreMhz);
void ComputeGroupRange(DrmSettingRange& range, const DrmRebalGroup& group, const DrmModule& module,
                       int kind);
// Sums the children's ranges of the same kind into the group's.
void AggregateChildren(DrmSettingRange& range, const DrmRebalGroup& group, int kind);
// Every VM view, every group view, then the distribution down the group tree.
void ComputeRangesOfKind(DrmRebalanceAlgorithm& algorithm, int kind);

// The active CPU demand capped at hostMhzHint per vCPU, and raised to that cap when it is at
// a high percentage of the host's cores (pctThreshold 125 turns that off).
int32_t AdjustActiveMhz(int32_t active, int32_t numVcpus, int32_t mhzPerCore, int32_t hostMhzHint,
                        int32_t pctThreshold);
int32_t ClampFigure(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);

void ComputeMaxLoads(DrmRebalanceAlgorithm& algorithm);
// After a move; `changes` indexed by resource.
void UpdateMaxLoads(DrmRebalanceAlgorithm& algorithm, const DrmGoodnessChange changes[5]);
void RefreshHostAccounts(DrmRebalanceAlgorithm& algorithm);
void SumVmFigures(DrmRebalanceAlgorithm& algorithm);

} // namespace Lodar
