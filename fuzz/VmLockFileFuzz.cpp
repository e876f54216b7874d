// Fuzz driver: the stand-in host agent's reader of a VM's lock file on a shared datastore.
#include "fuzz/FuzzSupport.h"
#include "tools/kovd-standin/VmLocks.h"

#include <cmath>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string text(reinterpret_cast<const char*>(data), size);
   std::string holder;
   double renewedAt = -1;
   if (KovdStandin::ParseVmLock(text, holder, renewedAt)) {
      KelFuzz::Check(!holder.empty() && holder.find('\n') == std::string::npos,
                     "a lock names one holder on its line");
      KelFuzz::Check(std::isfinite(renewedAt) && renewedAt >= 0, "a lock's time is a time");
   }
   return 0;
}
