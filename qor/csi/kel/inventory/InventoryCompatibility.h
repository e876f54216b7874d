// The compatibility data the management server sends: which hosts each VM may restart on and
// move to live, as masks of host indexes, with the dictionary that names the indexes.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/VmMetadataUtils.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Csi::Inventory {

// Bit i (least significant first in each byte) stands for the host of dictionary index i.
struct CompatMask {
   std::vector<uint8_t> bytes;
   uint32_t bitCount = 0;

   void Clear(int32_t index) {
      if (index >= 0 && uint32_t(index) < bitCount) {
         bytes[size_t(index) / 8] &= uint8_t(~(1u << (index % 8)));
      }
   }
   bool IsSet(uint32_t index) const {
      return index < bitCount && (bytes[index / 8] & (1u << (index % 8))) != 0;
   }
};

struct CompatibilityInfo {
   // Null until the first compatibility data arrives.
   Pelion::Ref<const VmMetadataUtils::QuickDictionary> dictionary;
   // By VM index.
   std::unordered_map<int32_t, CompatMask> restart;
   std::unordered_map<int32_t, CompatMask> lumo;
};

} // namespace Csi::Inventory
