// One registered group of counters and its publisher.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/GroupPublisher.h"
#include "pelion/perfCounter/Metadata.h"

#include <cstdint>
#include <vector>

namespace Pelion::PerfCounter {

// Owned by the registry; immutable while registered.
class RegistryPublisher : public ObjectImpl {
public:
   RegistryPublisher(int32_t id, const std::vector<Ref<Metadata>>& counters,
                     GroupPublisher* publisher)
       : id(id), counters(counters), publisher(publisher) {}

   const int32_t id;
   // In registration order.
   const std::vector<Ref<Metadata>> counters;
   const Ref<GroupPublisher> publisher;
};

} // namespace Pelion::PerfCounter
