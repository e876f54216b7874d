// A stand-in for the ORFS functions of the hypervisor kernel's user library, for machines
// without that kernel. What it answers comes from a control file named by the environment
// variable OBLUSER_STANDIN_CONTROL, read again on every call, one setting a line:
//
//   uuid <32 hexadecimal digits>     the host UUID (the MAC address in its last six bytes)
//   delay <milliseconds>             what a lock verification gives as the next delay (-1)
//   lost <path>                      the on-disk lock of this file counts as lost
//   volume <volume path> <image>     the host iteration of the volume walks this image
//
// The exclusive open of the agent's file layer is a flock, so a file's on-disk lock is held
// while its descriptor holds that flock. An image has the volume layout: a header at 1 MiB
// with the magic number and, at byte 122, the data offset; 3 MiB past that offset 2,048
// heartbeat slots of 512 bytes. Statuses are 0, or an errno plus kStatusBase.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#define OBLUSER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Status = int32_t;

constexpr Status kStatusBase = 0x2000;
constexpr uint64_t kHeaderOffset = 1 << 20;
constexpr size_t kHeaderSize = 512;
constexpr uint32_t kVolumeMagic = 0xC001D00D;
constexpr size_t kDataOffsetField = 122;
constexpr uint64_t kRegionOffset = 3 << 20;
constexpr size_t kRegionSize = 1 << 20;
constexpr size_t kSlotSize = 512;

Status Fail(int error) {
   return kStatusBase + error;
}

uint32_t Load32(const uint8_t* bytes) {
   return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
          uint32_t(bytes[3]) << 24;
}

struct Control {
   bool hasUuid = false;
   uint8_t uuid[16] = {};
   int64_t delayMs = -1;
   std::vector<std::string> lost;
   std::vector<std::pair<std::string, std::string>> volumes;
};

bool ParseUuid(const std::string& text, uint8_t* uuid) {
   if (text.size() != 32) {
      return false;
   }
   for (size_t i = 0; i < 16; ++i) {
      char* end = nullptr;
      const std::string pair = text.substr(2 * i, 2);
      uuid[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
      if (*end != '\0') {
         return false;
      }
   }
   return true;
}

Control ReadControl() {
   Control control;
   const char* path = std::getenv("OBLUSER_STANDIN_CONTROL");
   if (path == nullptr) {
      return control;
   }
   std::ifstream in(path);
   std::string line;
   while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key == "uuid") {
         std::string text;
         fields >> text;
         control.hasUuid = ParseUuid(text, control.uuid);
      } else if (key == "delay") {
         fields >> control.delayMs;
      } else if (key == "lost") {
         std::string file;
         fields >> file;
         control.lost.push_back(file);
      } else if (key == "volume") {
         std::string volume;
         std::string image;
         fields >> volume >> image;
         control.volumes.emplace_back(volume, image);
      }
   }
   return control;
}

// Whether this very descriptor holds an exclusive flock: the kernel lists the locks of an
// open file description with it.
bool HoldsFlock(int descriptor) {
   std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptor));
   std::string line;
   while (std::getline(info, line)) {
      if (line.rfind("lock:", 0) == 0 && line.find("FLOCK") != std::string::npos &&
          line.find("WRITE") != std::string::npos) {
         return true;
      }
   }
   return false;
}

std::string PathOf(int descriptor) {
   char target[4096];
   const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
   const ssize_t length = readlink(link.c_str(), target, sizeof target);
   return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool ReadAt(int descriptor, uint64_t offset, uint8_t* buffer, size_t length, size_t& got) {
   got = 0;
   while (got < length) {
      const ssize_t n = pread(descriptor, buffer + got, length - got, off_t(offset + got));
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n < 0) {
         return false;
      }
      if (n == 0) {
         break;
      }
      got += static_cast<size_t>(n);
   }
   return true;
}

// The live slots of an image.
struct Iterator {
   std::vector<uint8_t> region;
   size_t next = 0;
};

Status LoadImage(const std::string& image, Iterator& iterator) {
   const int descriptor = open(image.c_str(), O_RDONLY | O_CLOEXEC);
   if (descriptor < 0) {
      return Fail(errno);
   }
   uint8_t header[kHeaderSize];
   size_t got = 0;
   Status status = 0;
   if (!ReadAt(descriptor, kHeaderOffset, header, sizeof header, got)) {
      status = Fail(errno);
   } else if (got < sizeof header || Load32(header) != kVolumeMagic) {
      status = Fail(EINVAL);
   } else {
      iterator.region.resize(kRegionSize);
      const uint64_t region = uint64_t(Load32(header + kDataOffsetField)) + kRegionOffset;
      if (!ReadAt(descriptor, region, iterator.region.data(), kRegionSize, got)) {
         status = Fail(errno);
      }
      iterator.region.resize(got - got % kSlotSize);
   }
   close(descriptor);
   return status;
}

} // namespace

OBLUSER_EXPORT Status ObluserORFS_VerifyLock(int descriptor, int mode, int64_t* delayMs) {
   if (mode != 1 || delayMs == nullptr) {
      return Fail(EINVAL);
   }
   if (!HoldsFlock(descriptor)) {
      return Fail(ENOLCK);
   }
   const Control control = ReadControl();
   const std::string path = PathOf(descriptor);
   for (const std::string& lost : control.lost) {
      if (lost == path) {
         return Fail(ENOLCK);
      }
   }
   *delayMs = control.delayMs;
   return 0;
}

OBLUSER_EXPORT Status ObluserORFS_GetHostUUID(uint8_t* uuid) {
   const Control control = ReadControl();
   if (!control.hasUuid) {
      return Fail(ENOENT);
   }
   std::memcpy(uuid, control.uuid, sizeof control.uuid);
   return 0;
}

// The MAC address is the UUID's last six bytes; older formats left them zero.
OBLUSER_EXPORT Status ObluserORFS_GetMacAddr(const uint8_t* uuid, uint8_t* mac) {
   static const uint8_t kNone[6] = {};
   if (std::memcmp(uuid + 10, kNone, sizeof kNone) == 0) {
      return Fail(EINVAL);
   }
   std::memcpy(mac, uuid + 10, 6);
   return 0;
}

OBLUSER_EXPORT Status ObluserORFS_GetHostInfo(void*) {
   return Fail(ENOSYS);
}

OBLUSER_EXPORT Status ObluserORFS_ActiveHostIterBegin(const char* volumePath, void** iterator) {
   const Control control = ReadControl();
   for (const auto& [volume, image] : control.volumes) {
      if (volume == volumePath) {
         auto* walk = new Iterator();
         const Status status = LoadImage(image, *walk);
         if (status != 0) {
            delete walk;
            return status;
         }
         *iterator = walk;
         return 0;
      }
   }
   return Fail(ENOENT);
}

OBLUSER_EXPORT Status ObluserORFS_ActiveHostIterNext(void* iterator, const uint8_t** slot) {
   auto* walk = static_cast<Iterator*>(iterator);
   while (walk->next < walk->region.size()) {
      const uint8_t* candidate = walk->region.data() + walk->next;
      walk->next += kSlotSize;
      const uint32_t state = Load32(candidate);
      if (state == 0xABCDEF04 || state == 0xABCDEF02) {
         *slot = candidate;
         return 0;
      }
   }
   return Fail(ENOENT);
}

OBLUSER_EXPORT void ObluserORFS_ActiveHostIterEnd(void* iterator) {
   delete static_cast<Iterator*>(iterator);
}

OBLUSER_EXPORT void ObluserStatus_CodeToString(Status status, char* text, size_t size) {
   if (status >= kStatusBase) {
      std::snprintf(text, size, "Obluser status 0x%x (%s)", unsigned(status),
                    std::strerror(status - kStatusBase));
   } else {
      std::snprintf(text, size, "Obluser status 0x%x", unsigned(status));
   }
}

OBLUSER_EXPORT int ObluserStatus_CodeToErrno(Status status) {
   return status >= kStatusBase ? status - kStatusBase : 0;
}
