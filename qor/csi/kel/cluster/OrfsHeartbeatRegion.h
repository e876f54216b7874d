// The heartbeat region of an ORFS volume: its slots, and the direct reader of a volume's head
// partition for when the library offers no host iteration (the hypervisor simulator).
#pragma once

#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/OrfsHostUuid.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Csi::Cluster {

constexpr uint64_t kOrfsVolumeHeaderOffset = 1 << 20;
constexpr size_t kOrfsVolumeHeaderSize = 512;
constexpr uint32_t kOrfsVolumeMagic = 0xC001D00D;
// Where the header keeps the volume's data offset (little-endian, unaligned).
constexpr size_t kOrfsVolumeDataOffsetField = 122;
// The heartbeat region lies this far past the data offset.
constexpr uint64_t kOrfsHeartbeatRegionOffset = 3 << 20;
constexpr size_t kOrfsHeartbeatRegionSize = 1 << 20;
constexpr size_t kOrfsHeartbeatSlotSize = 512;
// The states of a live slot; any other marks a free or stale one.
constexpr uint32_t kOrfsHeartbeatLive = 0xABCDEF04;
constexpr uint32_t kOrfsHeartbeatLiveToo = 0xABCDEF02;

// One heartbeat slot of the region (or as the host iteration returns it).
struct OrfsHeartbeatSlot {
   uint32_t state = 0;
   uint64_t counter = 0;
   OrfsHostUuid owner;

   bool IsLive() const { return state == kOrfsHeartbeatLive || state == kOrfsHeartbeatLiveToo; }
};

// Decodes the slot's 512 bytes.
OrfsHeartbeatSlot DecodeOrfsHeartbeatSlot(const uint8_t* bytes);

// Reads the head partition's heartbeat region and appends its live slots. False when the read
// did not complete (logged), with the errno of the failure: ENOMEM without a buffer, EIO for a
// short header and EINVAL for a bad magic number besides the file's own. A region that ends
// early gives the whole slots it holds.
bool ReadHeartbeatRegion(ClusterFileIO& fileIO, const std::string& headPartitionPath,
                         std::vector<OrfsHeartbeatSlot>& liveSlots, int& error);

} // namespace Csi::Cluster
