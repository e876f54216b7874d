// The published accumulators of the process, one per name.
#include "pelion/perfCounter/PublishedAccumulatorMap.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"

#include <atomic>

namespace Pelion::PerfCounter {

namespace {

// Keeps one published accumulator per name in a table behind a single mutex. Lookups create and
// register what is absent, a whole builder can be merged in, and entries leave by name or all
// together. Exceptions from publishing are caught and logged per entry, so one failing name does
// not stop the rest. The process-wide instance is installed with an atomic exchange.
constexpr size_t kInitialBuckets = 10;

std::atomic<PublishedAccumulatorMap*> processMap{nullptr};

void LogWarning(const char* format, const std::string& name, const Exception& e) {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->level >= Service::kLogWarning) {
      Service::Log(logger, Service::kLogWarning, format, name, e.what());
   }
}

} // namespace

PublishedAccumulatorMap::PublishedAccumulatorMap(Registry* registry)
    : accumulators(kInitialBuckets), registry(registry) {
   accumulators.max_load_factor(1.0f);
   System::GetSystemFactory()->CreateMutex(lock);
}

PublishedAccumulator* PublishedAccumulatorMap::GetOrCreate(const std::string& name,
                                                           FactoryBase& factory) {
   System::MutexLocker locker(*lock);
   // Indexing inserts an empty reference for a new name. If the factory throws below, the entry
   // stays empty and the next call for the name tries again.
   Ref<PublishedAccumulator>& entry = accumulators[name];
   if (!entry) {
      Ref<LwAccumulator> created;
      factory.Create(created);
      // The name must be set before wrapping, because the wrapper's constructor copies it.
      created->SetName(name);
      entry = new PublishedAccumulator(created.Get());
      try {
         entry->Publish(registry);
      } catch (const Exception& e) {
         LogWarning("While publishing ctr %1: %2", name, e);
      }
   }
   return entry.Get();
}

void PublishedAccumulatorMap::Remove(const std::string& name) {
   System::MutexLocker locker(*lock);
   auto entry = accumulators.find(name);
   if (entry == accumulators.end()) {
      return;
   }
   if (entry->second) {
      try {
         entry->second->Unpublish();
      } catch (const Exception& e) {
         LogWarning("While un-publishing ctr %1: %2", name, e);
         return;
      }
   }
   accumulators.erase(entry);
}

void PublishedAccumulatorMap::UnpublishAll() {
   Table taken;
   {
      System::MutexLocker locker(*lock);
      // Swapping the table out ends the mutex hold at once, so the unregistering below, which
      // takes the registry's write lock, does not block other users of the map.
      taken.swap(accumulators);
   }
   for (const auto& [name, accumulator] : taken) {
      if (!accumulator) {
         continue;
      }
      try {
         accumulator->Unpublish();
      } catch (const Exception& e) {
         LogWarning("While un-publishing ctr %1: %2", name, e);
      }
   }
}

void PublishedAccumulatorMap::Merge(LwStatsBuilderImpl& builder) {
   System::MutexLocker locker(*lock);
   for (const auto& [name, accumulator] : builder.GetAccumulators()) {
      try {
         Ref<PublishedAccumulator>& entry = accumulators[name];
         if (entry) {
            entry->Merge(accumulator.Get());
         } else {
            entry = new PublishedAccumulator(accumulator.Get());
            entry->Publish(registry);
         }
      } catch (const Exception& e) {
         LogWarning("While merging %1: %2", name, e);
      }
   }
}

PublishedAccumulatorMap* GetPublishedAccumulatorMap() {
   PublishedAccumulatorMap* installed = processMap.load(std::memory_order_acquire);
   if (installed != nullptr) {
      return installed;
   }
   Ref<PublishedAccumulatorMap> created = new PublishedAccumulatorMap(GetRegistry());
   // When another thread was first, the exchange fails and stores that thread's map in
   // `installed`, and `created` releases the spare one on return. On success Detach gives up the
   // reference without releasing it, which keeps the map alive.
   if (processMap.compare_exchange_strong(installed, created.Get(), std::memory_order_acq_rel)) {
      return created.Detach();
   }
   return installed;
}

} // namespace Pelion::PerfCounter
