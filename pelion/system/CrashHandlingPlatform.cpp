// The real platform of crash handling.
#include "pelion/system/CrashHandlingPlatform.h"

#include "lib/misc/crashReport.h"

#include <syslog.h>

namespace Pelion::System {

namespace {

int SetCoreLimit(const struct rlimit& limit) {
   return setrlimit(RLIMIT_CORE, &limit);
}

void Syslog(int priority, const char* text) {
   syslog(priority, "%s", text);
}

} // namespace

CrashHandlingPlatform& GetCrashHandlingPlatform() {
   static CrashHandlingPlatform platform{SetCoreLimit, Syslog, CrashReport_Write};
   return platform;
}

} // namespace Pelion::System
