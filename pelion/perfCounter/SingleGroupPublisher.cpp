// Adapts one counter and its value source to a group publisher.
#include "pelion/perfCounter/SingleGroupPublisher.h"

#include "pelion/core/Exception.h"

namespace Pelion::PerfCounter {

void SingleGroupPublisher::GetValues(const std::vector<Ref<Metadata>>& counters,
                                     std::vector<CounterValue>& values) {
   for (const Ref<Metadata>& requested : counters) {
      if (requested != counter) {
         throw InvalidArgumentException(counter->GetName());
      }
      values.push_back(source->GetValue(counter.Get()));
   }
}

} // namespace Pelion::PerfCounter
