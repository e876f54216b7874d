// An accumulator of sum, number of samples, minimum, maximum and mean.
#include "pelion/perfCounter/LwMeterAccumulator.h"

#include "pelion/core/Exception.h"

#include <typeinfo>

namespace Pelion::PerfCounter {

// Keeps five statistics current as samples arrive, publishes them as separate entries, and folds
// another meter in as if its samples had been added here.
void LwMeterAccumulator::Add(int64_t sample) {
   total += sample;
   numSamples += 1;
   // The first sample sets both bounds; compared with the initial zeros, a first sample of 5 would
   // leave min at 0.
   if (numSamples == 1) {
      min = sample;
      max = sample;
      mean = sample;
      return;
   }
   if (sample < min) {
      min = sample;
   }
   if (sample > max) {
      max = sample;
   }
   // Integer division: samples 3 and 4 give 7 / 2 = 3.
   mean = total / numSamples;
}

void LwMeterAccumulator::GetValues(LwValues& entries) {
   entries.emplace_back(new Metadata(ValueName(kValueTotal)), CounterValue{true, total});
   entries.emplace_back(new Metadata(ValueName(kValueNumSamples)), CounterValue{true, numSamples});
   entries.emplace_back(new Metadata(ValueName(kValueMin)), CounterValue{true, min});
   entries.emplace_back(new Metadata(ValueName(kValueMax)), CounterValue{true, max});
   entries.emplace_back(new Metadata(ValueName(kValueMean)), CounterValue{true, mean});
}

void LwMeterAccumulator::Merge(LwAccumulator* other) {
   auto* meter = dynamic_cast<LwMeterAccumulator*>(other);
   if (meter == nullptr) {
      TypeMismatchException::Throw(typeid(LwMeterAccumulator), typeid(*other));
   }
   // A meter without samples has no minimum or maximum to offer; its zeros would replace
   // real ones.
   if (meter->numSamples == 0) {
      return;
   }
   const int64_t before = numSamples;
   total += meter->total;
   // An empty meter takes the other's bounds outright, as its own zeros are not samples.
   if (before == 0 || meter->min < min) {
      min = meter->min;
   }
   if (before == 0 || meter->max > max) {
      max = meter->max;
   }
   numSamples = before + meter->numSamples;
   if (numSamples > 0) {
      // Recomputed from the sums, not the means: {3, 4} with {10} gives 17 / 3 = 5.
      mean = total / numSamples;
   }
}

} // namespace Pelion::PerfCounter
