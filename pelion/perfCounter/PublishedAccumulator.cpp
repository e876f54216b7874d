// An accumulator shared between threads and registered as a counter group.
#include "pelion/perfCounter/PublishedAccumulator.h"

#include "pelion/core/Exception.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"

namespace Pelion::PerfCounter {

// Passes samples, reads and merges to a wrapped accumulator under one mutex, and registers its
// values as a counter group. Publish reads the metadata reported at that moment and hands it to
// the registry with this object; queries come back through the vector form of GetValues, which
// takes a fresh snapshot and matches it by name. The registration reference doubles as the
// published flag.
PublishedAccumulator::PublishedAccumulator(LwAccumulator* inner) : inner(inner) {
   System::GetSystemFactory()->CreateMutex(lock);
   name = inner->GetName();
}

void PublishedAccumulator::Add(int64_t sample) {
   System::MutexLocker locker(*lock);
   inner->Add(sample);
}

void PublishedAccumulator::GetValues(LwValues& entries) {
   System::MutexLocker locker(*lock);
   inner->GetValues(entries);
}

void PublishedAccumulator::Merge(LwAccumulator* other) {
   System::MutexLocker locker(*lock);
   inner->Merge(other);
}

void PublishedAccumulator::GetValues(const std::vector<Ref<Metadata>>& counters,
                                     std::vector<CounterValue>& values) {
   LwValues current;
   GetValues(current);
   for (const Ref<Metadata>& counter : counters) {
      // One value is pushed for each requested counter, found or not, so the order of `counters`
      // is kept: asked for a and b with only b reported, it adds an unset value, then b's.
      CounterValue found;
      for (const auto& [metadata, value] : current) {
         if (metadata->GetName() == counter->GetName()) {
            found = value;
            break;
         }
      }
      values.push_back(found);
   }
}

void PublishedAccumulator::Publish(Registry* registry) {
   if (registration) {
      throw InvalidStateException();
   }
   LwValues current;
   GetValues(current);
   std::vector<Ref<Metadata>> counters;
   counters.reserve(current.size());
   for (const auto& entry : current) {
      counters.push_back(entry.first);
   }
   // Without the accumulator's lock: a query holding the registry's read lock may be waiting
   // for it.
   registry->RegisterPublisher(counters, this, registration);
}

void PublishedAccumulator::Unpublish() {
   if (!registration) {
      throw InvalidStateException();
   }
   registration->Unregister();
   // Cleared only after Unregister returns; if that throws, the object still counts as published.
   registration.Reset();
}

} // namespace Pelion::PerfCounter
