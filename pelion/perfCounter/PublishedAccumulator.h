// An accumulator shared between threads and registered as a counter group.
#pragma once

#include "pelion/core/Mutex.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/GroupPublisher.h"
#include "pelion/perfCounter/LwAccumulator.h"
#include "pelion/perfCounter/Registry.h"
#include "pelion/perfCounter/RegistryItem.h"

#include <cstdint>
#include <vector>

namespace Pelion::PerfCounter {

// Wraps an accumulator with a mutex and publishes its values as the counters it reports.
// Add, GetValues and Merge are thread safe; Publish and Unpublish are serialised by their
// caller (the published-accumulator map). While published, the registry keeps a reference to
// it, so it lives until Unpublish.
class PublishedAccumulator : public LwAccumulator, public virtual GroupPublisher {
public:
   // Takes a reference to `inner` and a copy of its name.
   explicit PublishedAccumulator(LwAccumulator* inner);

   void Add(int64_t sample) override;
   void GetValues(LwValues& entries) override;
   void Merge(LwAccumulator* other) override;
   // The current value of each requested counter; unset for a name the accumulator does not
   // report.
   void GetValues(const std::vector<Ref<Metadata>>& counters,
                  std::vector<CounterValue>& values) override;

   // Registers the counters the accumulator reports now. InvalidStateException when already
   // published; the registry's exceptions propagate, leaving it unpublished.
   void Publish(Registry* registry);
   // InvalidStateException when not published.
   void Unpublish();
   bool IsPublished() const { return static_cast<bool>(registration); }

private:
   const Ref<LwAccumulator> inner;
   Ref<RegistryItem> registration;
   Ref<System::Mutex> lock;
};

} // namespace Pelion::PerfCounter
