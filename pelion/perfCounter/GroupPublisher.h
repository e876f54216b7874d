// The producer of the current values of one registered group of counters.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/CounterValue.h"
#include "pelion/perfCounter/Metadata.h"

#include <vector>

namespace Pelion::PerfCounter {

// Called by query execution with the registry's read lock held: an implementation must not
// register or unregister groups from inside GetValues.
class GroupPublisher : public virtual Object {
public:
   // Appends exactly one value per requested counter, in the order of the request.
   virtual void GetValues(const std::vector<Ref<Metadata>>& counters,
                          std::vector<CounterValue>& values) = 0;
};

} // namespace Pelion::PerfCounter
