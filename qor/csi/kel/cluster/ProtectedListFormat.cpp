// The blocks of the protected-VM list file, written and read field by field.
#include "qor/csi/kel/cluster/ProtectedListFormat.h"

#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include <algorithm>

namespace Csi::Cluster {

namespace {

// Header fields.
constexpr size_t kHeaderFormatVersion = 4;
// The list version fills bytes 8 to 15, so the checksum follows at 16 with no gap.
constexpr size_t kHeaderListVersion = 8;
constexpr size_t kHeaderChecksum = 16;
// The count fills bytes 20 to 23 and so ends exactly at the 24 bytes the header checksum covers; a
// field added after it would go unchecked unless that length grows too.
constexpr size_t kHeaderSlotCount = 20;
// Slot fields.
constexpr size_t kSlotEntrySize = 4;
constexpr size_t kSlotRecordValid = 8;
constexpr size_t kSlotChecksum = 12;
// Four optionals of 12 bytes start here, at 16, 28, 40 and 52, and end at 64, where the path
// length begins.
constexpr size_t kSlotOptionals = 16;
constexpr size_t kSlotPathLength = 64;
// The longest path ends at 68 + 512 = 580, the slot's entry size, so the checksum covers it whole.
constexpr size_t kSlotPath = 68;
// An optional value: the is-set byte, three bytes of padding, the value (the i386 layout,
// where a 64-bit integer is aligned to four bytes).
constexpr size_t kOptionalSize = kProtectedListOptionalSize;

// The sum over the covered bytes with the checksum field taken as zero.
uint32_t ChecksumWithoutField(ProtectedListBlock block, size_t covered, size_t field) {
   // The block was passed by value, so zeroing the field changes a copy and the caller can still
   // read the stored checksum from its own block.
   StoreLE32(block.data() + field, 0);
   return ProtectedListChecksum(block.data(), covered);
}

// Must come after the last change to the covered bytes, because a later write would leave the
// stored sum stale.
void SealSlot(ProtectedListBlock& block) {
   StoreLE32(block.data() + kSlotChecksum,
             ChecksumWithoutField(block, kProtectedListEntrySize, kSlotChecksum));
}

ProtectedListBlock SlotFrame(bool recordValid) {
   // Zeroing the whole block here is what lets unset optionals, padding and the unused end of the
   // path be left unwritten.
   ProtectedListBlock block{};
   StoreLE32(block.data(), kProtectedListMagic);
   StoreLE32(block.data() + kSlotEntrySize, kProtectedListEntrySize);
   block[kSlotRecordValid] = recordValid ? 1 : 0;
   return block;
}

} // namespace

uint32_t ProtectedListChecksum(const uint8_t* bytes, size_t length) {
   uint32_t sum = 0;
   size_t i = 0;
   // A slot's 580 bytes are 145 whole words and the header's 24 are six, so neither reaches the
   // tail loop. For the five bytes 01 00 00 00 02 the sum is 1 + 2 = 3.
   for (; i + 4 <= length; i += 4) {
      sum += LoadLE32(bytes + i);
   }
   for (; i < length; ++i) {
      sum += bytes[i];
   }
   return sum;
}

ProtectedListBlock EncodeProtectedListHeader(int64_t listVersion, uint32_t slotCount) {
   ProtectedListBlock block{};
   StoreLE32(block.data(), kProtectedListMagic);
   StoreLE32(block.data() + kHeaderFormatVersion, kProtectedListFormatVersion);
   StoreLE64(block.data() + kHeaderListVersion, static_cast<uint64_t>(listVersion));
   StoreLE32(block.data() + kHeaderSlotCount, slotCount);
   // Stored last: the argument is summed while the field is still zero from the block's
   // initialisation, which gives the same sum the decoder gets by zeroing it.
   StoreLE32(block.data() + kHeaderChecksum,
             ProtectedListChecksum(block.data(), kProtectedListHeaderChecked));
   return block;
}

ProtectedListBlock EncodeProtectedListSlot(const ProtectedListEntry& entry) {
   ProtectedListBlock block = SlotFrame(true);
   uint8_t* optionals = block.data() + kSlotOptionals;
   // The order of these four calls is part of the file format and must match the loads in
   // DecodeProtectedListSlot.
   StoreProtectedListOptional(optionals, entry.memReservation);
   StoreProtectedListOptional(optionals + kOptionalSize, entry.cpuReservation);
   StoreProtectedListOptional(optionals + 2 * kOptionalSize, entry.staticMemOverhead);
   StoreProtectedListOptional(optionals + 3 * kOptionalSize, entry.GlintCacheReservation);
   // The cap keeps the copy inside the checked 580 bytes.
   const size_t length = std::min<size_t>(entry.cfgPath.size(), kProtectedListMaxPathLength);
   StoreLE32(block.data() + kSlotPathLength, static_cast<uint32_t>(length));
   std::copy_n(entry.cfgPath.data(), length, block.data() + kSlotPath);
   SealSlot(block);
   return block;
}

// A free slot still carries magic, entry size and checksum, so it decodes as intact but not valid.
// Its sum is the magic plus 580, 0xBAFD1B8D.
ProtectedListBlock EncodeFreeProtectedListSlot() {
   ProtectedListBlock block = SlotFrame(false);
   SealSlot(block);
   return block;
}

// Nothing is rejected here: the caller has to look at the magic, the format version and
// checksumMatches before it uses the other fields.
ProtectedListHeader DecodeProtectedListHeader(const ProtectedListBlock& block) {
   ProtectedListHeader header;
   header.magic = LoadLE32(block.data());
   header.formatVersion = LoadLE32(block.data() + kHeaderFormatVersion);
   header.listVersion = static_cast<int64_t>(LoadLE64(block.data() + kHeaderListVersion));
   header.slotCount = LoadLE32(block.data() + kHeaderSlotCount);
   header.checksumMatches =
       LoadLE32(block.data() + kHeaderChecksum) ==
       ChecksumWithoutField(block, kProtectedListHeaderChecked, kHeaderChecksum);
   return header;
}

ProtectedListSlot DecodeProtectedListSlot(const ProtectedListBlock& block) {
   ProtectedListSlot slot;
   slot.magic = LoadLE32(block.data());
   slot.entrySize = LoadLE32(block.data() + kSlotEntrySize);
   slot.recordValid = block[kSlotRecordValid] != 0;
   slot.checksumMatches = LoadLE32(block.data() + kSlotChecksum) ==
                          ChecksumWithoutField(block, kProtectedListEntrySize, kSlotChecksum);
   const uint8_t* optionals = block.data() + kSlotOptionals;
   slot.entry.memReservation = LoadProtectedListOptional(optionals);
   slot.entry.cpuReservation = LoadProtectedListOptional(optionals + kOptionalSize);
   slot.entry.staticMemOverhead = LoadProtectedListOptional(optionals + 2 * kOptionalSize);
   slot.entry.GlintCacheReservation = LoadProtectedListOptional(optionals + 3 * kOptionalSize);
   slot.pathLength = LoadLE32(block.data() + kSlotPathLength);
   // A longer length leaves cfgPath empty while pathLength keeps the number read, so a caller can
   // tell this from an empty path. The limit also keeps the read inside the block.
   if (slot.pathLength <= kProtectedListMaxPathLength) {
      const auto* path = reinterpret_cast<const char*>(block.data() + kSlotPath);
      slot.entry.cfgPath.assign(path, slot.pathLength);
   }
   return slot;
}

void StoreProtectedListOptional(uint8_t* bytes, const Pelion::Optional<int64_t>& value) {
   if (value.IsSet()) {
      bytes[0] = 1;
      // The cast keeps the bit pattern, so -1 is stored as eight 0xFF bytes and loads as -1 again.
      StoreLE64(bytes + 4, static_cast<uint64_t>(value.GetValue()));
   }
}

Pelion::Optional<int64_t> LoadProtectedListOptional(const uint8_t* bytes) {
   // Any non-zero flag byte counts as set; for a zero one the value bytes are ignored.
   if (bytes[0] == 0) {
      return {};
   }
   return static_cast<int64_t>(LoadLE64(bytes + 4));
}

} // namespace Csi::Cluster
