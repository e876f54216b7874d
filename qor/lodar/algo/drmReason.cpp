// The reason-code names.
#include "qor/lodar/algo/drmReason.h"

namespace Lodar {

// The code is the index into the table, so the order of the names is fixed: "powerOnVm" has to
// stay at 11 and "INVALID" at 39 to match the constants. A new name needs kDrmNumReasons raised
// with it; a count larger than the list would leave null pointers at the end. The strings have
// static storage, so callers may keep the pointer and must not free it.
const char* DrmReasonToString(int32_t code) {
   static const char* const kNames[kDrmNumReasons] = {
       "shareSetup",
       "reservationCpu",
       "reservationMem",
       "hostMaint",
       "enterStandby",
       "antiAffin",
       "jointAffin",
       "increaseCapacity",
       "powerSaving",
       "fairnessMemAvg",
       "fairnessCpuAvg",
       "powerOnVm",
       "checkResource",
       "unreservedCapacity",
       "increaseAllocation",
       "balanceDatastoreIOLoad",
       "balanceDatastoreSpaceUsage",
       "balanceDatastoreIOPSReservation",
       "vmHostHardAffinity",
       "vmHostSoftAffinity",
       "storagePlacement",
       "datastoreSpaceOutage",
       "virtualDiskJointAffin",
       "virtualDiskAntiAffin",
       "vmDiskAntiAffin",
       "datastoreMaint",
       "iolbDisabledInternal",
       "bookmarkReason",
       "dedupeBackingCrossed",
       "thinProvBackingShared",
       "xlumoPlacement",
       "additionalStorageMigrationCost",
       "storageProfileMismatch",
       "networkBandwidthReservation",
       "hostInDegradation",
       "hostExitDegradation",
       "maxVmsConstraint",
       "ftConstraints",
       "unspecifiedReason",
       "INVALID",
   };
   // Callers pass only codes of the table; anything else reads as the last entry.
   if (code < 0 || code >= kDrmNumReasons) {
      // Both -1 and 40 end here and read as "INVALID".
      return kNames[kDrmReasonInvalid];
   }
   return kNames[code];
}

} // namespace Lodar
