// Immediate ends of the process.
#include "pelion/core/ProcessExit.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Pelion::System {

void AbortProcess() {
   abort();
}

void ExitImmediately(int32_t status) {
   fflush(nullptr);
   _exit(status);
}

} // namespace Pelion::System
