// Watches the process's resident memory.
#pragma once

#include "pelion/system/ResourceChecker.h"

#include <cstdint>

namespace Pelion::System {

// Counts KiB of resident memory, not of address space: a 64-bit process reserves far more
// address space than it uses, so its virtual size says nothing about its footprint.
class MemoryChecker : public ResourceChecker {
public:
   MemoryChecker();

   // The address-space limit (RLIMIT_AS).
   void SetSystemLimit(int32_t limit) override;
   // "VmRSS" of "/proc/self/status"; 0 when the file or the line is missing.
   int32_t GetCurrentValue() override;
};

} // namespace Pelion::System
