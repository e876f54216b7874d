// How much a VM's memory overhead may grow over one statistics interval.
#pragma once

#include <cstdint>

namespace Lodar {

class DrmHost;
class DrmModule;
class DrmVm;

// The invocation interval in seconds; 300 when the module has no context.
int32_t DrmIntervalSecs(const DrmModule& module);

// The growth allowance that the option MemOverheadGrowth gives for one interval (MB).
uint32_t DefaultMemOverheadGrowthMb(const DrmModule& module);

// Megabytes a growth rate (KB/min) gives over the interval, bounded by the cap and minimum
// options; a negative rate, or either bound 0, gives the default allowance.
uint32_t MemOverheadGrowthMb(const DrmModule& module, float rate);

// The memory a VM needs on `targetHost` coming from `sourceHost` (either may be null); a
// growth of 0 or less uses the default allowance.
int32_t EstimateMemoryNeed(const DrmModule& module, const DrmVm& vm, const DrmHost* sourceHost,
                           const DrmHost* targetHost, int32_t growthMb);

} // namespace Lodar
