// Placement types, record statuses and their names, as the agent's API spells them.
#pragma once

#include <cstdint>
#include <string>

namespace Csi::Placement {

enum PlacementTypeValue : int32_t {
   kVmFailover = 0,
   kFtRestartSecondary = 1,
   kVmReservation = 2,
   kFtReserveSecondary = 3,
   kFtReserveFailover = 4,
};

enum PlacementStatus : int32_t {
   kToBePlaced = 0,
   kBeingPlaced = 1,
   // Waiting for resources.
   kAwaitingRrc = 2,
   // Waiting for a distributed-storage accessibility change.
   kAwaitingKessaVmChg = 3,
};

// "VmFailover" .. "FtReserveFailover"; "" for a value outside 0-4.
const char* PlacementTypeName(int32_t type);
// False, with `type` untouched, for a name that is not one of the five.
bool ParsePlacementType(const std::string& name, int32_t& type);
// "ToBePlaced" .. "AwaitingKessaVmChg"; "Unknown" for any other value.
const char* PlacementStatusName(int32_t status);

// Types 2 to 4 reserve room rather than restart a VM.
inline bool IsReservationType(int32_t type) {
   return type >= kVmReservation && type < 5;
}

} // namespace Csi::Placement
