// SMBIOS structure tables read through /dev/mem, and the System Information UUID inside them.
#include "lib/uuid/uuidSmbios.h"

#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/uuid/uuid.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kFirstMiB = 0x100000;

uint16_t Le16(const unsigned char* p) {
   return uint16_t(p[0] | p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
   return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A read-only view of physical memory; mappings start at a page boundary.
class PhysicalMapping {
public:
   PhysicalMapping(int fd, unsigned long address, size_t length) {
      unsigned long base = address & ~(kPage - 1);
      size_ = length + (address - base);
      void* p = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(base));
      if (p != MAP_FAILED) {
         map_ = static_cast<unsigned char*>(p);
         data_ = map_ + (address - base);
      }
   }
   ~PhysicalMapping() {
      if (map_ != nullptr) munmap(map_, size_);
   }
   PhysicalMapping(const PhysicalMapping&) = delete;
   PhysicalMapping& operator=(const PhysicalMapping&) = delete;
   const unsigned char* Data() const { return data_; }

private:
   unsigned char* map_ = nullptr;
   const unsigned char* data_ = nullptr;
   size_t size_ = 0;
};

class Fd {
public:
   explicit Fd(int fd) : fd_(fd) {}
   ~Fd() {
      if (fd_ >= 0) close(fd_);
   }
   Fd(const Fd&) = delete;
   Fd& operator=(const Fd&) = delete;
   int Get() const { return fd_; }

private:
   int fd_;
};

std::string SearchMappedTable(int memFd, unsigned long address, unsigned length, unsigned count,
                              const char* mmapFailure, bool verbose) {
   PhysicalMapping table(memFd, address, length);
   if (table.Data() == nullptr) {
      if (verbose) Log(mmapFailure, Err_ErrString());
      return "";
   }
   return UUIDSearchSmbiosTable(table.Data(), length, count);
}

// The EFI system table names the physical address of the SMBIOS entry point.
unsigned long EfiSmbiosAddress(int (*openPrivileged)(const char*, int), bool verbose) {
   Fd fd(openPrivileged("/sys/firmware/efi/systab", O_RDONLY));
   if (fd.Get() < 0) {
      if (verbose) Log("UUID: Unable to open /sys/firmware/efi/systab: %s\n", Err_ErrString());
      return 0;
   }
   FILE* f = fdopen(dup(fd.Get()), "r");
   unsigned long long address = 0;
   if (f != nullptr) {
      char line[512];
      while (fgets(line, sizeof line, f) != nullptr) {
         if (sscanf(line, "SMBIOS=0x%llx", &address) == 1) break;
      }
      fclose(f);
   }
   if (address == 0 && verbose) Log("UUID: Unable to locate SMBIOS header offset.\n");
   return static_cast<unsigned long>(address);
}

std::string EfiLookup(int (*openPrivileged)(const char*, int), bool verbose) {
   unsigned long entry = EfiSmbiosAddress(openPrivileged, verbose);
   if (entry == 0) return "";
   Fd mem(openPrivileged("/dev/mem", O_RDONLY));
   if (mem.Get() < 0) {
      if (verbose) Log("UUID: Unable to open /dev/mem: %s\n", Err_ErrString());
      return "";
   }
   PhysicalMapping point(mem.Get(), entry, kPage);
   if (point.Data() == nullptr) {
      if (verbose) {
         Log("UUID: SMBIOS Structure Table Entry Point mmap failed: %s\n", Err_ErrString());
      }
      return "";
   }
   const unsigned char* p = point.Data();
   if (memcmp(p, "_SM_", 4) != 0 || memcmp(p + 16, "_DMI_", 5) != 0) {
      if (verbose) Log("UUID: failed to find _DMI_ signature.\n");
      return "";
   }
   return SearchMappedTable(mem.Get(), Le32(p + 24), Le16(p + 22), Le16(p + 28),
                            "UUID: SMBIOS table data mmap failed: %s\n", verbose);
}

std::string LegacyLookup(int (*openPrivileged)(const char*, int), bool verbose) {
   Fd mem(openPrivileged("/dev/mem", O_RDONLY));
   if (mem.Get() < 0) {
      if (verbose) Log("UUID: Unable to open /dev/mem: %s\n", Err_ErrString());
      return "";
   }
   PhysicalMapping area(mem.Get(), 0, kFirstMiB);
   if (area.Data() == nullptr) {
      if (verbose) Log("UUID: mem search area mmap failed: %s\n", Err_ErrString());
      return "";
   }
   unsigned length = 0, count = 0;
   unsigned long address = 0;
   if (!UUIDFindLegacyEntryPoint(area.Data(), kFirstMiB, verbose, &length, &address, &count)) {
      return "";
   }
   return SearchMappedTable(mem.Get(), address, length, count,
                            "UUID: SMBIOS memory mmap failed: %s\n", verbose);
}

} // namespace

bool UUIDFindLegacyEntryPoint(const unsigned char* area, size_t size, bool verbose,
                              unsigned* tableLength, unsigned long* tableAddress, unsigned* count) {
   for (size_t off = 0xF0000; off + 15 <= size && off <= 0xFFFFF; off += 16) {
      const unsigned char* p = area + off;
      if (memcmp(p, "_DMI_", 5) != 0) continue;
      if (verbose) Log("UUID: Found _DMI_ signature.\n");
      unsigned sum = 0;
      for (int i = 0; i < 15; ++i)
         sum += p[i];
      if (sum % 256 != 0) {
         if (verbose) Log("UUID: Checksum validation failed.\n");
         continue;
      }
      *tableLength = Le16(p + 6);
      *tableAddress = Le32(p + 8);
      *count = Le16(p + 12);
      return true;
   }
   if (verbose) Log("UUID: len (%u) validation failed.\n", 0u);
   return false;
}

std::string UUIDSearchSmbiosTable(const unsigned char* table, size_t length, unsigned count) {
   std::string found;
   size_t pos = 0;
   for (unsigned i = 0; i < count && pos + 4 <= length; ++i) {
      unsigned type = table[pos];
      size_t formatted = table[pos + 1];
      if (type == 1 && formatted > 23 && pos + formatted <= length) {
         const unsigned char* uuid = table + pos + 8;
         bool allEqual = true;
         for (int b = 1; b < UUID_SIZE; ++b)
            allEqual = allEqual && uuid[b] == uuid[0];
         if (!allEqual) {
            char* text = UUID_FormatSpaced(uuid);
            found = text;
            free(text);
         }
      }
      // The string area ends with two consecutive zero bytes.
      size_t next = pos + formatted;
      while (next + 1 < length && !(table[next] == 0 && table[next + 1] == 0))
         ++next;
      pos = next + 2;
   }
   return found;
}

std::string UUIDSmbiosLookup(int (*openPrivileged)(const char* path, int flags), bool verbose) {
   std::string uuid = EfiLookup(openPrivileged, verbose);
   return uuid.empty() ? LegacyLookup(openPrivileged, verbose) : uuid;
}
