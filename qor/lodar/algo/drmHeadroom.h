// Per-host spare CPU, memory and network as fractions of the cluster totals.
#pragma once

#include <cstdint>
#include <vector>

namespace Lodar {

struct DrmHostHeadroom {
   uint64_t hostId = 0;
   float cpu = 0.0f;
   float mem = 0.0f;
   float net1 = 0.0f;
   float net2 = 0.0f;
   uint8_t valid = 0;
};

struct DrmHeadroomTable {
   std::vector<DrmHostHeadroom> hosts;
   int32_t totalCpu = 0;
   int32_t totalMem = 0;
   int32_t totalNet = 0;
};

} // namespace Lodar
