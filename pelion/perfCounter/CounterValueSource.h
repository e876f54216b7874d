// The value source behind a group of one counter.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/perfCounter/CounterValue.h"
#include "pelion/perfCounter/Metadata.h"

namespace Pelion::PerfCounter {

class CounterValueSource : public virtual Object {
public:
   virtual CounterValue GetValue(Metadata* counter) = 0;
};

} // namespace Pelion::PerfCounter
