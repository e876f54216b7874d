// What a partitioned slave's power-on list tells: whether it is isolated and what it runs.
#pragma once

#include "pelion/main/ObjectImpl.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace Csi::Cluster {

class PartitionedHostStateChange : public Pelion::ObjectImpl {
public:
   // Filled in by the cluster manager.
   std::string hostId;
   bool isolated = false;
   uint64_t powerOnListVersion = 0;
   std::unordered_set<std::string> vms;
};

} // namespace Csi::Cluster
