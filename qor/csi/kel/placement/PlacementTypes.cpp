// Names of placement types and record statuses.
#include "qor/csi/kel/placement/PlacementTypes.h"

namespace Csi::Placement {
namespace {

// Translates placement types and record statuses to and from the names used in requests, logs and
// dumps. Both tables are indexed by enum value, so their order and the bounds 5 and 4 must change
// together with the enums.
const char* const kPlacementTypeNames[] = {"VmFailover", "FtRestartSecondary", "VmReservation",
                                           "FtReserveSecondary", "FtReserveFailover"};
const char* const kPlacementStatusNames[] = {"ToBePlaced", "BeingPlaced", "AwaitingRrc",
                                             "AwaitingKessaVmChg"};

} // namespace

const char* PlacementTypeName(int32_t type) {
   return type >= 0 && type < 5 ? kPlacementTypeNames[type] : "";
}

bool ParsePlacementType(const std::string& name, int32_t& type) {
   // The match is exact and case-sensitive, and the index found is the enum value: "VmReservation"
   // gives 2.
   for (int32_t i = 0; i < 5; ++i) {
      if (name == kPlacementTypeNames[i]) {
         type = i;
         return true;
      }
   }
   return false;
}

const char* PlacementStatusName(int32_t status) {
   return status >= 0 && status < 4 ? kPlacementStatusNames[status] : "Unknown";
}

} // namespace Csi::Placement
