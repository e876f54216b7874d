// The content of one host's power-on-list file, as the master reads it.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace Csi::Cluster {

// Filled by its reader, then only read (the master sets `hostId` before handing it on).
class PartitionedHostStateChange : public Pelion::ObjectImpl {
public:
   std::string hostId;
   bool isolated = false;
   uint64_t listVersion = 0;
   std::unordered_set<std::string> poweredOnVms{10};
};

} // namespace Csi::Cluster
