// Watches the process's resident memory.
#include "pelion/system/MemoryChecker.h"

#include <sys/resource.h>

#include <cstdio>

namespace Pelion::System {

MemoryChecker::MemoryChecker() : ResourceChecker("Memory checker") {}

void MemoryChecker::SetSystemLimit(int32_t limit) {
   SetProcessLimit(RLIMIT_AS, limit, "Set system limit to %1\n",
                   "Failed to set system limit to %1, reason: %2\n");
}

int32_t MemoryChecker::GetCurrentValue() {
   FILE* status = fopen("/proc/self/status", "re");
   if (status == nullptr) {
      return 0;
   }
   int32_t kib = 0;
   char line[256];
   while (fgets(line, sizeof line, status) != nullptr) {
      if (sscanf(line, "VmRSS: %d", &kib) == 1) {
         break;
      }
   }
   fclose(status);
   return kib;
}

} // namespace Pelion::System
