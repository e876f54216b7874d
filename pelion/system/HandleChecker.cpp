// Sets the process's limit of open descriptors.
#include "pelion/system/HandleChecker.h"

#include <sys/resource.h>

namespace Pelion::System {

HandleChecker::HandleChecker() : ResourceChecker("Handle checker") {}

void HandleChecker::SetSystemLimit(int32_t limit) {
   SetProcessLimit(RLIMIT_NOFILE, limit, "Set system limit to %1",
                   "Failed to set system limit to %1, reason: %2");
}

int32_t HandleChecker::GetCurrentValue() {
   return 0;
}

} // namespace Pelion::System
