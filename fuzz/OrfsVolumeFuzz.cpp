// Fuzz driver: the heartbeat region of an ORFS volume through the direct reader and the keep
// rule of the heartbeat read. The input is the volume header's 512 bytes, then the region's
// bytes; the driver lays them out at their places in a sparse head-partition image. The hosts
// of the even slots are known, each with a counter from its slot. Whatever the bytes, the read
// answers; when it completes, the changes are exactly the known hosts whose newest live slot
// (greatest first UUID timestamp word, then greatest counter) has another counter.
#include "fuzz/FuzzSupport.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <utility>

namespace {

using Csi::Cluster::OrfsUtils;

constexpr size_t kHeader = 512;
constexpr size_t kSlot = 512;
constexpr size_t kRegion = 1 << 20;

struct Simulator : Csi::Cluster::OrfsAgentInfo {
   bool InSimulator() override { return true; }
   bool GetProductInfo(std::string& version, std::string& build) override {
      version = "1.2.0";
      build = "1";
      return true;
   }
};

std::string MacOf(const uint8_t* slot) {
   Csi::Cluster::OrfsHostUuid uuid;
   std::copy_n(slot + 28, uuid.bytes.size(), uuid.bytes.begin());
   return uuid.MacText();
}

void WriteAt(int descriptor, uint64_t offset, const uint8_t* bytes, size_t length) {
   KelFuzz::Check(pwrite(descriptor, bytes, length, static_cast<off_t>(offset)) ==
                      static_cast<ssize_t>(length),
                  "image written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static KelFuzz::ScratchFile scratch;
   static Simulator simulator;
   static OrfsUtils* const utils = [] {
      Csi::Cluster::SetClusterFileIO(new Csi::Cluster::ClusterFileIO());
      auto* made = new OrfsUtils(simulator);
      made->IncRef();
      made->KovdConnected();
      return made;
   }();
   const std::string& path = scratch.Write(data, 0);
   const size_t header = std::min(size, kHeader);
   const size_t region = std::min(size - header, kRegion);
   uint8_t volumeHeader[kHeader] = {};
   std::copy_n(data, header, volumeHeader);
   const uint8_t* slots = data + header;
   const uint64_t regionOffset =
       uint64_t(Csi::Cluster::LoadLE32(volumeHeader + 122)) + (uint64_t(3) << 20);
   const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
   KelFuzz::Check(descriptor >= 0, "image opened");
   if (header > 0) {
      WriteAt(descriptor, 1 << 20, data, header);
   }
   if (region > 0) {
      WriteAt(descriptor, regionOffset, slots, region);
   }
   close(descriptor);

   OrfsUtils::HeartbeatCounters known;
   std::map<std::string, std::pair<uint32_t, uint64_t>> newest;
   for (size_t offset = 0; offset + kSlot <= region; offset += kSlot) {
      const uint8_t* slot = slots + offset;
      const std::string mac = MacOf(slot);
      if ((offset / kSlot) % 2 == 0) {
         known.emplace(mac, Csi::Cluster::LoadLE64(slot + 20) & 0xff);
      }
   }
   for (size_t offset = 0; offset + kSlot <= region; offset += kSlot) {
      const uint8_t* slot = slots + offset;
      const uint32_t state = Csi::Cluster::LoadLE32(slot);
      const std::string mac = MacOf(slot);
      if ((state != 0xABCDEF04 && state != 0xABCDEF02) || known.count(mac) == 0) {
         continue;
      }
      const std::pair<uint32_t, uint64_t> seen(Csi::Cluster::LoadLE32(slot + 28),
                                               Csi::Cluster::LoadLE64(slot + 20));
      auto held = newest.find(mac);
      if (held == newest.end() || held->second < seen) {
         newest[mac] = seen;
      }
   }

   OrfsUtils::HeartbeatCounters changes;
   const int error = utils->ReadOrfsHeartbeats("/orfs/volumes/fuzz", path, known, changes);
   const bool complete = header == kHeader && Csi::Cluster::LoadLE32(volumeHeader) == 0xC001D00D;
   KelFuzz::Check((error == 0) == complete, "a read completes exactly when the header is sound");
   if (error != 0) {
      KelFuzz::Check(changes.empty(), "nothing reported on an error");
      return 0;
   }
   OrfsUtils::HeartbeatCounters expected;
   for (const auto& [mac, seen] : newest) {
      if (known.at(mac) != seen.second) {
         expected[mac] = seen.second;
      }
   }
   KelFuzz::Check(changes == expected, "the newest live slot of each known host");
   return 0;
}
