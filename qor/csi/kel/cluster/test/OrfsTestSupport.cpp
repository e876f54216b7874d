// What the ORFS tests share.
#include "qor/csi/kel/cluster/test/OrfsTestSupport.h"

#include "testsupport/ScratchDirectory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace KelClusterTest {

namespace {

void Put32(uint8_t* bytes, uint32_t value) {
   for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<uint8_t>(value >> (8 * i));
   }
}

void WriteAt(int descriptor, uint64_t offset, const uint8_t* bytes, size_t length) {
   if (pwrite(descriptor, bytes, length, static_cast<off_t>(offset)) !=
       static_cast<ssize_t>(length)) {
      throw std::runtime_error("cannot write the volume image");
   }
}

} // namespace

void* StandinLoader::Open(const std::string& path, std::string& error) {
   opened.push_back(path);
   if (failOpen) {
      error = path + ": cannot open shared object file: No such file or directory";
      return nullptr;
   }
   const bool library = path == Csi::Cluster::kObluserLibraryPath;
   return Csi::Cluster::GetSystemLibraryLoader().Open(library ? KEL_OBLUSER_STANDIN_PATH : path,
                                                      error);
}

void* StandinLoader::Lookup(void* library, const char* name, std::string& error) {
   lookedUp.push_back(name);
   if (hidden.count(name) != 0) {
      error = std::string("undefined symbol: ") + name;
      return nullptr;
   }
   return Csi::Cluster::GetSystemLibraryLoader().Lookup(library, name, error);
}

void StandinLoader::Close(void* library) {
   ++closes;
   Csi::Cluster::GetSystemLibraryLoader().Close(library);
}

Csi::Cluster::OrfsHostUuid MakeUuid(uint32_t timestampFirst, uint32_t timestampSecond,
                                    uint16_t random, uint64_t mac) {
   Csi::Cluster::OrfsHostUuid uuid;
   Put32(uuid.bytes.data(), timestampFirst);
   Put32(uuid.bytes.data() + 4, timestampSecond);
   uuid.bytes[8] = static_cast<uint8_t>(random);
   uuid.bytes[9] = static_cast<uint8_t>(random >> 8);
   for (int i = 0; i < 6; ++i) {
      uuid.bytes[10 + i] = static_cast<uint8_t>(mac >> (8 * (5 - i)));
   }
   return uuid;
}

void WriteVolumeImage(const std::string& path, const std::vector<HeartbeatSlotSpec>& slots,
                      uint32_t dataOffset, uint32_t magic, size_t regionSlots) {
   const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
   if (descriptor < 0) {
      throw std::runtime_error("cannot create the volume image " + path);
   }
   uint8_t header[512] = {};
   Put32(header, magic);
   Put32(header + 122, dataOffset);
   WriteAt(descriptor, 1 << 20, header, sizeof header);
   const uint64_t region = uint64_t(dataOffset) + (3 << 20);
   for (size_t i = 0; i < slots.size(); ++i) {
      uint8_t slot[512] = {};
      Put32(slot, slots[i].state);
      Put32(slot + 20, static_cast<uint32_t>(slots[i].counter));
      Put32(slot + 24, static_cast<uint32_t>(slots[i].counter >> 32));
      std::copy(slots[i].owner.bytes.begin(), slots[i].owner.bytes.end(), slot + 28);
      WriteAt(descriptor, region + i * 512, slot, sizeof slot);
   }
   if (ftruncate(descriptor, static_cast<off_t>(region + regionSlots * 512)) != 0) {
      throw std::runtime_error("cannot size the volume image");
   }
   close(descriptor);
}

StandinControl::StandinControl(const std::string& path) : path(path) {
   Write("");
   setenv("OBLUSER_STANDIN_CONTROL", path.c_str(), 1);
}

StandinControl::~StandinControl() {
   unsetenv("OBLUSER_STANDIN_CONTROL");
}

void StandinControl::Write(const std::string& text) {
   KelTest::WriteFile(path, text);
}

std::string UuidText(const Csi::Cluster::OrfsHostUuid& uuid) {
   std::string text;
   char digits[3];
   for (uint8_t byte : uuid.bytes) {
      std::snprintf(digits, sizeof digits, "%02x", byte);
      text += digits;
   }
   return text;
}

} // namespace KelClusterTest
