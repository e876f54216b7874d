// The real platform of the panic and live-dump paths.
#include "pelion/system/PanicPlatform.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Pelion::System {

namespace {

pid_t RawFork() {
   return static_cast<pid_t>(syscall(SYS_fork));
}

} // namespace

PanicPlatform& GetPanicPlatform() {
   static PanicPlatform platform{RawFork, "/usr/bin/gcore"};
   return platform;
}

} // namespace Pelion::System
