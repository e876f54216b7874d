// The published accumulators of the process, one per name.
#pragma once

#include "pelion/core/Mutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/FactoryBase.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "pelion/perfCounter/PublishedAccumulator.h"
#include "pelion/perfCounter/Registry.h"

#include <string>
#include <unordered_map>

namespace Pelion::PerfCounter {

// Creates and publishes accumulators on demand, merges whole builders into them and
// unpublishes them again. Failures to publish or unpublish are logged as warnings on the
// default logger and leave the entry in place, unpublished. Thread safe; lock order: this
// map, then an accumulator, then the registry.
class PublishedAccumulatorMap : public ObjectImpl {
public:
   // `registry` must outlive the map.
   explicit PublishedAccumulatorMap(Registry* registry);

   // The accumulator of that name, made with the factory and published on first use. The map
   // keeps the reference.
   PublishedAccumulator* GetOrCreate(const std::string& name, FactoryBase& factory);
   // Unpublishes and forgets the name; a name that is absent does nothing.
   void Remove(const std::string& name);
   // Empties the map and unpublishes everything it held.
   void UnpublishAll();
   // Merges each of the builder's accumulators into the one of its name; a name seen for the
   // first time adopts the builder's accumulator itself, so the builder must be discarded or
   // reset afterwards.
   void Merge(LwStatsBuilderImpl& builder);

private:
   using Table = std::unordered_map<std::string, Ref<PublishedAccumulator>>;

   // An entry holds no accumulator when its creation failed.
   Table accumulators;
   Registry* const registry;
   Ref<System::Mutex> lock;
};

// The process-wide map, bound to GetRegistry(): made on first use, never released.
PublishedAccumulatorMap* GetPublishedAccumulatorMap();

} // namespace Pelion::PerfCounter
