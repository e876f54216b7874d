// Something that reports its current statistics into a builder.
#pragma once

#include "pelion/perfCounter/LwStatsBuilder.h"

namespace Pelion::PerfCounter {

class LwStatsProvider {
public:
   // Normally pushes its own name component and adds one sample per value.
   virtual void ReportStats(LwStatsBuilder& builder) = 0;

protected:
   ~LwStatsProvider() = default;
};

} // namespace Pelion::PerfCounter
