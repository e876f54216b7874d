// The current value of one performance counter, as a publisher reports it.
#pragma once

#include <cstdint>

namespace Pelion::PerfCounter {

// A publisher without a value for a counter reports the default, unset form.
struct CounterValue {
   bool isSet = false;
   int64_t value = -1;
};

} // namespace Pelion::PerfCounter
