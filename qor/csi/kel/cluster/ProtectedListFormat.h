// The blocks of the protected-VM list file: a header block, then one block per slot.
#pragma once

#include "pelion/core/Optional.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Csi::Cluster {

constexpr uint32_t kProtectedListMagic = 0xBAFD1949;
constexpr uint32_t kProtectedListFormatVersion = 20;
constexpr size_t kProtectedListBlockSize = 1024;
// The meaningful bytes of a slot block, which its checksum covers.
constexpr uint32_t kProtectedListEntrySize = 580;
// The header's checksum covers its first bytes.
constexpr size_t kProtectedListHeaderChecked = 24;
constexpr uint32_t kProtectedListMaxPathLength = 512;

using ProtectedListBlock = std::array<uint8_t, kProtectedListBlockSize>;

// A resource setting as the file and the lock messages carry it, in the 32-bit x86 layout:
// is-set byte, three bytes of padding, the value as i64. An unset one is all zero; the
// caller zeroes the bytes first.
constexpr size_t kProtectedListOptionalSize = 12;
void StoreProtectedListOptional(uint8_t* bytes, const Pelion::Optional<int64_t>& value);
Pelion::Optional<int64_t> LoadProtectedListOptional(const uint8_t* bytes);

// The 32-bit wrapping sum of the bytes as little-endian u32 words, a tail of one to three
// bytes added byte by byte.
uint32_t ProtectedListChecksum(const uint8_t* bytes, size_t length);

// What a valid slot records of one VM: its resource settings and configuration path.
struct ProtectedListEntry {
   Pelion::Optional<int64_t> memReservation;
   Pelion::Optional<int64_t> cpuReservation;
   Pelion::Optional<int64_t> staticMemOverhead;
   Pelion::Optional<int64_t> GlintCacheReservation;
   std::string cfgPath;
};

// A header block as read, checksum checked.
struct ProtectedListHeader {
   uint32_t magic = 0;
   uint32_t formatVersion = 0;
   int64_t listVersion = 0;
   uint32_t slotCount = 0;
   bool checksumMatches = false;
};

// A slot block as read, checksum checked; the path only when its length is at most 512.
struct ProtectedListSlot {
   uint32_t magic = 0;
   uint32_t entrySize = 0;
   bool recordValid = false;
   bool checksumMatches = false;
   uint32_t pathLength = 0;
   ProtectedListEntry entry;
};

// Every byte the layout gives no value is zero. Paths must be at most 512 bytes long.
ProtectedListBlock EncodeProtectedListHeader(int64_t listVersion, uint32_t slotCount);
ProtectedListBlock EncodeProtectedListSlot(const ProtectedListEntry& entry);
ProtectedListBlock EncodeFreeProtectedListSlot();

ProtectedListHeader DecodeProtectedListHeader(const ProtectedListBlock& block);
ProtectedListSlot DecodeProtectedListSlot(const ProtectedListBlock& block);

} // namespace Csi::Cluster
