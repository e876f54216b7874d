// The texts of the VM enumerations.
#include "qor/csi/notifications/kelNotification/VmValues.h"

namespace Csi::Inventory {

// Turns enumeration numbers into words through plain lookups that share no state and accept any
// 32-bit number.
std::string PowerStateText(int32_t state) {
   switch (state) {
   case kPoweredOn:
      return "powered on";
   case kPoweredOff:
      return "powered off";
   case kPowerUnknown:
      return "unknown";
   default:
      return "";
   }
}

std::string FtTypeText(int32_t type) {
   switch (type) {
   case kFtPrimary:
      return "ft primary";
   case kFtSecondary:
      return "ft secondary";
   case kFtUnknown:
      return "ft unknown";
   case kNonFt:
      return "non ft";
   default:
      return "";
   }
}

std::string PowerStateReasonText(int32_t reason) {
   switch (reason) {
   case kUserAction:
      return "user action";
   case kKelPowerOff:
      return "kel power off";
   default:
      return "";
   }
}

std::string SwitchTypeText(int32_t type) {
   switch (type) {
   case kSwitchDvs:
      return "DVS";
   case kSwitchPloxa:
      return "Ploxa";
   default:
      // A type of 7 prints as "7", so the text still shows the number the record carries.
      return std::to_string(type);
   }
}

std::string ConnectionStateText(int32_t state) {
   static const char* const kNames[] = {"connected", "disconnected", "orphaned", "inaccessible",
                                        "invalid"};
   // The lower bound matters as much as the upper, because the argument is signed and indexes the
   // array: 3 gives "inaccessible", while -1 and 5 print as numbers.
   if (state >= 0 && state < 5) {
      return kNames[state];
   }
   return std::to_string(state);
}

} // namespace Csi::Inventory
