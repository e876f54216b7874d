// A thread's statistics record: one builder per published-accumulator map.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"

#include <cstdint>
#include <map>

namespace Pelion::PerfCounter {

// Kept in the thread's local slot and used only by that thread, so it takes no lock.
class TlsMapObj : public ObjectImpl {
public:
   // Ordered by the maps' identity.
   std::map<Ref<PublishedAccumulatorMap>, LwStatsBuilderImpl> builders;
   // Nesting depth of EnterThreadStats on the thread.
   uint32_t depth = 0;
};

} // namespace Pelion::PerfCounter
