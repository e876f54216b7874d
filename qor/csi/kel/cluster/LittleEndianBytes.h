// Little-endian integers at byte offsets of a file block or message body, one byte at a time,
// so that neither the host's byte order nor its alignment and packing rules enter a format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Csi::Cluster {

inline void StoreLE32(uint8_t* bytes, uint32_t value) {
   for (size_t i = 0; i < 4; ++i) {
      bytes[i] = static_cast<uint8_t>(value >> (8 * i));
   }
}

inline void StoreLE64(uint8_t* bytes, uint64_t value) {
   for (size_t i = 0; i < 8; ++i) {
      bytes[i] = static_cast<uint8_t>(value >> (8 * i));
   }
}

inline uint32_t LoadLE32(const uint8_t* bytes) {
   uint32_t value = 0;
   for (size_t i = 0; i < 4; ++i) {
      value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
   }
   return value;
}

inline uint64_t LoadLE64(const uint8_t* bytes) {
   uint64_t value = 0;
   for (size_t i = 0; i < 8; ++i) {
      value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
   }
   return value;
}

} // namespace Csi::Cluster
