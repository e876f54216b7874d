// The 16-byte host UUID of ORFS and the MAC address text derived from it.
#include "qor/csi/kel/cluster/OrfsHostUuid.h"

#include "qor/csi/kel/cluster/LittleEndianBytes.h"

namespace Csi::Cluster {

namespace {

constexpr size_t kTimestampSecond = 4;
constexpr size_t kRandom = 8;
constexpr size_t kMacAddress = 10;

} // namespace

uint32_t OrfsHostUuid::TimestampFirst() const {
   return LoadLE32(bytes.data());
}

uint32_t OrfsHostUuid::TimestampSecond() const {
   return LoadLE32(bytes.data() + kTimestampSecond);
}

uint16_t OrfsHostUuid::Random() const {
   return static_cast<uint16_t>(bytes[kRandom] | (bytes[kRandom + 1] << 8));
}

std::string OrfsHostUuid::MacText() const {
   return FormatMacAddress(bytes.data() + kMacAddress);
}

std::string FormatMacAddress(const uint8_t* mac) {
   static const char kDigits[] = "0123456789abcdef";
   std::string text;
   for (size_t i = 0; i < kOrfsMacAddressSize; ++i) {
      if (i > 0) {
         text += ':';
      }
      text += kDigits[mac[i] >> 4];
      text += kDigits[mac[i] & 0xf];
   }
   return text;
}

} // namespace Csi::Cluster
