// The platform calls of the panic and live-dump paths, replaceable by tests.
#pragma once

#include <sys/types.h>

namespace Pelion::System {

struct PanicPlatform {
   // The raw fork system call: no fork handlers run, so no lock that another thread holds
   // is taken on the way. -1 with errno on failure.
   pid_t (*fork)();
   // The tool that writes a core file of a running process.
   const char* gcorePath;
};

// The process-wide record; change it only before the first panic or dump.
PanicPlatform& GetPanicPlatform();

} // namespace Pelion::System
