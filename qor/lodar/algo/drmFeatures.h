// The build's feature switches that the scheduler reads.
#pragma once

namespace Lodar {

// Entries of the build's feature table, fixed when the system is built.
constexpr bool DrmFeatureEnabled(int entry) {
   switch (entry) {
   case 21:
   case 53: // network-aware placement
   case 67: // pNIC lists of network-virtualisation vNICs
   case 74:
      return true;
   default: // 72, 108 and every entry the scheduler does not read
      return false;
   }
}

} // namespace Lodar
