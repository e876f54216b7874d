// The hardware UUID that the firmware's SMBIOS tables report.
#pragma once

#include <cstddef>
#include <string>

// Looks for the SMBIOS System Information UUID through the EFI system table, then through the
// legacy BIOS area of physical memory. Returns the spaced form or an empty text. Logs its
// failures only when verbose.
std::string UUIDSmbiosLookup(int (*openPrivileged)(const char* path, int flags), bool verbose);

// The legacy "_DMI_" entry point inside the BIOS area (the mapped first MiB of memory): fills the
// structure table's length, address and count; false when no entry has a valid checksum.
bool UUIDFindLegacyEntryPoint(const unsigned char* firstMiB, size_t size, bool verbose,
                              unsigned* tableLength, unsigned long* tableAddress, unsigned* count);
