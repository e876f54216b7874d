// Memory overhead growth estimates.
#include "qor/lodar/algo/drmMemOverhead.h"

#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmSpi.h"
#include "qor/lodar/algo/drmVm.h"

#include <algorithm>
#include <cstdint>

namespace Lodar {

// Works out how many megabytes of memory overhead a VM may gain during one scheduling interval,
// and from that the memory it needs on a host. The interval length scales both the default
// allowance and a measured growth rate. EstimateMemoryNeed uses the default allowance when its
// caller gives no positive growth.
int32_t DrmIntervalSecs(const DrmModule& module) {
   return module._spi != nullptr ? module._spi->_intervalSecs : 300;
}

uint32_t DefaultMemOverheadGrowthMb(const DrmModule& module) {
   const uint32_t growth =
       static_cast<uint32_t>(module.GetOptions().GetIntOption(kOptMemOverheadGrowth));
   // Multiplying before dividing keeps the fraction of a minute: an option value of 10 over 90
   // seconds gives 900 / 60 = 15.
   return growth * static_cast<uint32_t>(DrmIntervalSecs(module)) / 60u;
}

uint32_t MemOverheadGrowthMb(const DrmModule& module, float rate) {
   const DrmOptions& options = module.GetOptions();
   const int32_t cap = options.GetIntOption(kOptMemOverheadGrowthCap);
   const int32_t min = options.GetIntOption(kOptMemOverheadGrowthMin);
   if (rate < 0.0f || min == 0 || cap == 0) {
      return DefaultMemOverheadGrowthMb(module);
   }
   // 1024 / 60 KB per minute, to seven decimals.
   const float capRate = static_cast<float>(17.0666667 * cap);
   const float minRate = static_cast<float>(17.0666667 * min);
   float r = rate <= capRate ? rate : capRate;
   // The minimum is applied after the cap, so it wins when the two options contradict each other.
   if (minRate > r) {
      r = minRate;
   }
   const float mb = r * static_cast<float>(DrmIntervalSecs(module)) * 0.0009765625f;
   return static_cast<uint32_t>(static_cast<int32_t>(mb));
}

int32_t EstimateMemoryNeed(const DrmModule& module, const DrmVm& vm, const DrmHost* sourceHost,
                           const DrmHost* targetHost, int32_t growthMb) {
   const DrmHost* reference = targetHost != nullptr ? targetHost : sourceHost;
   const int32_t onTarget =
       reference != nullptr ? vm.GetPredictedOverheadMb(reference) : vm._memOverheadMb;
   const int32_t saved = vm.GetOverheadSaving(sourceHost);
   if (growthMb <= 0) {
      growthMb = static_cast<int32_t>(DefaultMemOverheadGrowthMb(module));
   }
   // A negative saving uses up part of the growth, while a positive one only competes with it:
   // with a growth of 50, a saving of -20 gives 30 and one of 80 gives 80.
   const int32_t allowance = saved < 0 ? saved + growthMb : std::max(saved, growthMb);
   return std::max(vm.GetEffectiveValue(), allowance + onTarget);
}

} // namespace Lodar
