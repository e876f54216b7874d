// The heartbeat region of an ORFS volume and its direct reader.
#include "qor/csi/kel/cluster/OrfsHeartbeatRegion.h"

#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>

namespace Csi::Cluster {

namespace {

using Pelion::System::GetErrorText;

constexpr size_t kSlotCounter = 20;
constexpr size_t kSlotOwner = 28;
// The reads go to a buffer aligned as the device's sectors are.
constexpr size_t kBufferAlignment = 512;
constexpr const char* kReadTag = "[ReadHeartbeatRegion]";
constexpr const char* kOffsetTag = "[GetVolumeDataOffset]";

template <typename... Args> void LogError(const char* format, const Args&... args) {
   Pelion::Service::Logger* logger = GetClusterLogger();
   if (logger->level >= Pelion::Service::kLogError) {
      Pelion::Service::Log(logger, Pelion::Service::kLogError, format, args...);
   }
}

struct FreeBuffer {
   void operator()(uint8_t* buffer) const { std::free(buffer); }
};

// The data offset from the volume header, or an errno.
int GetVolumeDataOffset(ClusterFileIO& fileIO, ClusterFileIO::File& file, const std::string& path,
                        uint8_t* buffer, uint32_t& dataOffset) {
   int error = fileIO.Seek(file, kOrfsVolumeHeaderOffset, SEEK_SET);
   if (error != 0) {
      LogError("%1 Failed to seek to logical volume header for %2: %3", kOffsetTag, path,
               GetErrorText(error));
      return error;
   }
   size_t got = 0;
   error = fileIO.Read(file, buffer, kOrfsVolumeHeaderSize, got);
   if (error != 0) {
      LogError("%1 Failed to read logical volume header for %2: %3", kOffsetTag, path,
               GetErrorText(error));
      return error;
   }
   if (got < kOrfsVolumeHeaderSize) {
      LogError("%1 Short read for %2", kOffsetTag, path);
      return EIO;
   }
   if (LoadLE32(buffer) != kOrfsVolumeMagic) {
      LogError("%1 Bad magic number in logical volume header for %2", kOffsetTag, path);
      return EINVAL;
   }
   dataOffset = LoadLE32(buffer + kOrfsVolumeDataOffsetField);
   return 0;
}

} // namespace

OrfsHeartbeatSlot DecodeOrfsHeartbeatSlot(const uint8_t* bytes) {
   OrfsHeartbeatSlot slot;
   slot.state = LoadLE32(bytes);
   slot.counter = LoadLE64(bytes + kSlotCounter);
   std::copy_n(bytes + kSlotOwner, kOrfsHostUuidSize, slot.owner.bytes.begin());
   return slot;
}

bool ReadHeartbeatRegion(ClusterFileIO& fileIO, const std::string& headPartitionPath,
                         std::vector<OrfsHeartbeatSlot>& liveSlots, int& error) {
   const std::unique_ptr<uint8_t, FreeBuffer> buffer(
       static_cast<uint8_t*>(std::aligned_alloc(kBufferAlignment, kOrfsHeartbeatRegionSize)));
   if (!buffer) {
      LogError("%1 Failed to allocate aligned memory", kReadTag);
      error = ENOMEM;
      return false;
   }
   // Released, and so closed, on every way out.
   Pelion::Ref<ClusterFileIO::File> file;
   error = fileIO.OpenFile(headPartitionPath, O_RDONLY, 0, file);
   if (error != 0) {
      LogError("%1 Open(%2) failed: %3", kReadTag, headPartitionPath, GetErrorText(error));
      return false;
   }
   uint32_t dataOffset = 0;
   error = GetVolumeDataOffset(fileIO, *file, headPartitionPath, buffer.get(), dataOffset);
   if (error != 0) {
      LogError("%1 Failed to compute volume data offset for %2", kReadTag, headPartitionPath);
      return false;
   }
   error = fileIO.Seek(*file, uint64_t(dataOffset) + kOrfsHeartbeatRegionOffset, SEEK_SET);
   if (error != 0) {
      LogError("%1 Failed to seek to heartbeat region for %2: %3", kReadTag, headPartitionPath,
               GetErrorText(error));
      return false;
   }
   size_t got = 0;
   error = fileIO.Read(*file, buffer.get(), kOrfsHeartbeatRegionSize, got);
   if (error != 0) {
      LogError("%1: Failed to read heartbeat region for %2: %3", kReadTag, headPartitionPath,
               GetErrorText(error));
      return false;
   }
   for (size_t offset = 0; offset + kOrfsHeartbeatSlotSize <= got;
        offset += kOrfsHeartbeatSlotSize) {
      const OrfsHeartbeatSlot slot = DecodeOrfsHeartbeatSlot(buffer.get() + offset);
      if (slot.IsLive()) {
         liveSlots.push_back(slot);
      }
   }
   return true;
}

} // namespace Csi::Cluster
