// Random host-unique identifiers and the two text forms of a 16-byte UUID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum {
   UUID_SIZE = 16,
   UUID_SPACED_LEN = 47,   // "xx xx xx xx xx xx xx xx-xx xx xx xx xx xx xx xx"
   UUID_CANONICAL_LEN = 36 // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
};

// A new random UUID in spaced form, first byte 0x52; the caller frees it.
char* UUID_CreateRandom(void);
// The SHA-1 digest of the host identity, the time and 16 fresh random bytes.
void UUIDCreateRandomUnstylized(unsigned char digest[20]);

// The spaced form of 16 bytes; the caller frees it.
char* UUID_FormatSpaced(const unsigned char bytes[UUID_SIZE]);
// Reads exactly 16 byte values of the spaced form; false on anything else.
bool UUID_ParseSpaced(unsigned char bytes[UUID_SIZE], const char* text);
// The canonical form of a spaced text into buf, or null when the text does not parse.
char* UUID_ToCanonicalText(const char* spaced, char* buf, size_t bufSize);

// Where the host identity comes from. The process uses the real sources; tests put in their own.
struct UUIDHostSources {
   // Opens a file with raised privileges (a descriptor, or -1 with errno set).
   int (*openPrivileged)(const char* path, int flags);
   // The host id of the C library.
   long (*hostId)(void);
   // The machine identity of the host information module.
   void (*machineId)(uint32_t* hostNameHash, uint64_t* hardwareId);
};
const UUIDHostSources& UUIDRealHostSources(void);
// The identity text of the host through the given sources: an SMBIOS UUID in spaced form, else
// the host id as eight hex digits, else a spaced digest of the machine identity.
std::string UUIDHostIdentity(const UUIDHostSources& sources);

// The last counting System Information UUID of an SMBIOS structure table, in spaced form, or
// an empty text. Reads only inside the table.
std::string UUIDSearchSmbiosTable(const unsigned char* table, size_t length, unsigned count);
// Whether a gethostid value identifies a host.
bool UUIDIsValidHostId(uint32_t id);
