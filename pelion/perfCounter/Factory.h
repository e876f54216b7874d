// The factory of one accumulator class.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/perfCounter/FactoryBase.h"

namespace Pelion::PerfCounter {

// For LwCounter and LwMeterAccumulator. Stateless, so one instance may serve every thread.
template <typename T> class Factory : public FactoryBase {
public:
   void Create(Ref<LwAccumulator>& out) override { out = new T(); }
};

} // namespace Pelion::PerfCounter
