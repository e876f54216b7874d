// Random UUIDs hashed from the host identity, the time and fresh randomness.
#include "lib/uuid/uuid.h"

#include "lib/file/fileIO.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/random.h"
#include "lib/string/str.h"
#include "lib/uuid/sha1.h"
#include "lib/uuid/uuidSmbios.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Set once the first lookup of the process has logged its steps.
std::atomic<bool> firstLookupDone{false};
std::atomic<bool> foundLogged{false};
std::atomic<bool> notFoundLogged{false};
std::atomic<bool> hostIdLogged{false};

char* AllocOrPanic(size_t size) {
   char* p = static_cast<char*>(malloc(size));
   if (p == nullptr) Panic("Unrecoverable memory allocation failure\n");
   return p;
}

void FormatSpacedInto(const unsigned char b[UUID_SIZE], char out[UUID_SPACED_LEN + 1]) {
   Str_Snprintf(out, UUID_SPACED_LEN + 1,
                "%02x %02x %02x %02x %02x %02x %02x %02x-%02x %02x %02x %02x %02x %02x %02x %02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
}

std::string SpacedDigest(const unsigned char* data, size_t size) {
   SHA1_CTX ctx;
   unsigned char digest[SHA1_HASH_LEN];
   SHA1Init(&ctx);
   SHA1Update(&ctx, data, size);
   SHA1Final(digest, &ctx);
   digest[0] = 0x52;
   char text[UUID_SPACED_LEN + 1];
   FormatSpacedInto(digest, text);
   return text;
}

std::string MachineIdentity(const UUIDHostSources& sources) {
   uint32_t nameHash = 0;
   uint64_t hardwareId = 0;
   sources.machineId(&nameHash, &hardwareId);
   unsigned char bytes[8];
   if (hardwareId != 0) {
      for (int i = 0; i < 8; ++i)
         bytes[i] = static_cast<unsigned char>(hardwareId >> (8 * i));
      return SpacedDigest(bytes, 8);
   }
   for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<unsigned char>(nameHash >> (8 * i));
   return SpacedDigest(bytes, 4);
}

// The host id does not change while the process runs: read it once.
long RealHostId(void) {
   static const long id = gethostid();
   return id;
}

} // namespace

const UUIDHostSources& UUIDRealHostSources(void) {
   static const UUIDHostSources real = {FileIO_PrivilegedPosixOpen, RealHostId, Hostinfo_MachineID};
   return real;
}

bool UUIDIsValidHostId(uint32_t id) {
   return id != 0 && id != 0xFFFFFFFFu && id != 0x007F0100u && id != 0x007F0101u;
}

std::string UUIDHostIdentity(const UUIDHostSources& sources) {
   bool verbose = !firstLookupDone.exchange(true);
   std::string smbios = UUIDSmbiosLookup(sources.openPrivileged, verbose);
   if (!smbios.empty()) {
      if (!foundLogged.exchange(true))
         Log("UUID: SMBIOS UUID is reported as '%s'.\n", smbios.c_str());
      return smbios;
   }
   if (!notFoundLogged.exchange(true)) Log("UUID: SMBIOS UUID could not be located.\n");

   uint32_t hostId = static_cast<uint32_t>(sources.hostId());
   if (!hostIdLogged.exchange(true)) {
      Log("UUID: %s gethostid routine. Value = %X.\n",
          UUIDIsValidHostId(hostId) ? "Valid" : "Invalid", hostId);
   }
   if (UUIDIsValidHostId(hostId)) {
      char text[9];
      Str_Snprintf(text, sizeof text, "%08x", hostId);
      return text;
   }
   return MachineIdentity(sources);
}

void UUIDCreateRandomUnstylized(unsigned char digest[20]) {
   std::string identity = UUIDHostIdentity(UUIDRealHostSources());
   unsigned char random[16];
   if (!Random_Crypto(sizeof random, random)) {
      Panic("%s: Random_Crypto failure!\n", "UUIDCreateRandomUnstylized");
   }
   int64_t now = 0;
   Hostinfo_GetTimeOfDay(&now);
   unsigned char time[8];
   for (int i = 0; i < 8; ++i)
      time[i] = static_cast<unsigned char>(uint64_t(now) >> (8 * i));

   SHA1_CTX ctx;
   SHA1Init(&ctx);
   SHA1Update(&ctx, reinterpret_cast<const unsigned char*>(identity.data()), identity.size());
   SHA1Update(&ctx, time, sizeof time);
   SHA1Update(&ctx, random, sizeof random);
   SHA1Final(digest, &ctx);
}

char* UUID_CreateRandom(void) {
   unsigned char digest[SHA1_HASH_LEN];
   UUIDCreateRandomUnstylized(digest);
   digest[0] = 0x52;
   return UUID_FormatSpaced(digest);
}

char* UUID_FormatSpaced(const unsigned char bytes[UUID_SIZE]) {
   char* text = AllocOrPanic(UUID_SPACED_LEN + 1);
   FormatSpacedInto(bytes, text);
   return text;
}

bool UUID_ParseSpaced(unsigned char bytes[UUID_SIZE], const char* text) {
   if (text == nullptr) return false;
   unsigned int v[UUID_SIZE];
   char extra;
   int n = sscanf(text, "%x %x %x %x %x %x %x %x-%x %x %x %x %x %x %x %x %c", &v[0], &v[1], &v[2],
                  &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13],
                  &v[14], &v[15], &extra);
   if (n != UUID_SIZE) return false;
   for (int i = 0; i < UUID_SIZE; ++i) {
      if (v[i] > 255) return false;
      bytes[i] = static_cast<unsigned char>(v[i]);
   }
   return true;
}

char* UUID_ToCanonicalText(const char* spaced, char* buf, size_t bufSize) {
   unsigned char b[UUID_SIZE];
   if (!UUID_ParseSpaced(b, spaced)) return nullptr;
   Str_Snprintf(buf, bufSize,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
   return buf;
}
