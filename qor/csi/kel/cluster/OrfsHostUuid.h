// The 16-byte host UUID of ORFS and the MAC address text derived from it.
#pragma once

#include "qor/csi/kel/cluster/ObluserOrfsApi.h"

#include <array>
#include <cstdint>
#include <string>

namespace Csi::Cluster {

// As the library gives it and slaves send it: two timestamp words, a random number and the
// host's MAC address, integers little-endian.
struct OrfsHostUuid {
   std::array<uint8_t, kOrfsHostUuidSize> bytes{};

   uint32_t TimestampFirst() const;
   uint32_t TimestampSecond() const;
   uint16_t Random() const;
   // The MAC address of bytes 10-15 as text.
   std::string MacText() const;
};

// Two lower-case hexadecimal digits a byte, joined by ":" (17 characters).
std::string FormatMacAddress(const uint8_t* mac);

} // namespace Csi::Cluster
