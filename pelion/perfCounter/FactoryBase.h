// The maker of a builder's accumulators.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwAccumulator.h"

namespace Pelion::PerfCounter {

class FactoryBase {
public:
   // A new accumulator with an empty name and zero values; releases what `out` held.
   virtual void Create(Ref<LwAccumulator>& out) = 0;

protected:
   ~FactoryBase() = default;
};

} // namespace Pelion::PerfCounter
