// An accumulator that sums its samples.
#include "pelion/perfCounter/LwCounter.h"

#include "pelion/core/Exception.h"

#include <typeinfo>

namespace Pelion::PerfCounter {

// Publishes the running sum as a single entry and merges another counter by adding its sum.
void LwCounter::GetValues(LwValues& entries) {
   entries.emplace_back(new Metadata(ValueName(kValueTotal)), CounterValue{true, total});
}

void LwCounter::Merge(LwAccumulator* other) {
   auto* counter = dynamic_cast<LwCounter*>(other);
   if (counter == nullptr) {
      // Throws before the addition, so a mismatch leaves the sum unchanged.
      TypeMismatchException::Throw(typeid(LwCounter), typeid(*other));
   }
   total += counter->total;
}

} // namespace Pelion::PerfCounter
