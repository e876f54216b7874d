// Adapts one counter and its value source to a group publisher.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/CounterValueSource.h"
#include "pelion/perfCounter/GroupPublisher.h"
#include "pelion/perfCounter/Metadata.h"

namespace Pelion::PerfCounter {

class SingleGroupPublisher : public virtual GroupPublisher, public ObjectImpl {
public:
   SingleGroupPublisher(const Ref<Metadata>& counter, CounterValueSource* source)
       : counter(counter), source(source) {}

   // Only its own Metadata object may be asked for (identity, not name); any other throws
   // InvalidArgumentException with the name of its own counter.
   void GetValues(const std::vector<Ref<Metadata>>& counters,
                  std::vector<CounterValue>& values) override;

private:
   const Ref<Metadata> counter;
   const Ref<CounterValueSource> source;
};

} // namespace Pelion::PerfCounter
