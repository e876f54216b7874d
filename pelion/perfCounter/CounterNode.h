// The entry of one counter in the registry's name tree.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/Metadata.h"
#include "pelion/perfCounter/RegistryPublisher.h"

#include <map>
#include <string>

namespace Pelion::PerfCounter {

// Both pointers are owned by the group's RegistryPublisher, which outlives the node's place
// in the tree.
class CounterNode : public ObjectImpl {
public:
   CounterNode(Metadata* counter, RegistryPublisher* publisher)
       : counter(counter), publisher(publisher) {}

   Metadata* const counter;
   RegistryPublisher* const publisher;
};

// Counter names in byte-wise order.
using CounterTree = std::map<std::string, Ref<CounterNode>>;

} // namespace Pelion::PerfCounter
