// An accumulator of sum, number of samples, minimum, maximum and mean.
#pragma once

#include "pelion/perfCounter/LwAccumulator.h"

#include <cstdint>

namespace Pelion::PerfCounter {

// The mean is kept up to date on every sample (truncated toward zero), so reading needs no
// computation. Publishes "total", "numSamples", "min", "max" and "mean", in that order.
class LwMeterAccumulator : public LwAccumulator {
public:
   void Add(int64_t sample) override;
   void GetValues(LwValues& entries) override;
   void Merge(LwAccumulator* other) override;

   int64_t GetTotal() const { return total; }
   int64_t GetNumSamples() const { return numSamples; }
   int64_t GetMin() const { return min; }
   int64_t GetMax() const { return max; }
   int64_t GetMean() const { return mean; }

private:
   int64_t total = 0;
   int64_t numSamples = 0;
   int64_t min = 0;
   int64_t max = 0;
   int64_t mean = 0;
};

} // namespace Pelion::PerfCounter
