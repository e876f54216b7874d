// The platform calls of the crash handling set-up and the crash handler, replaceable by
// tests.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace Pelion::System {

struct CrashHandlingPlatform {
   // setrlimit of the core-file size; -1 with errno on failure.
   int (*setCoreLimit)(const struct rlimit& limit);
   // One message to syslog at the priority.
   void (*syslog)(int priority, const char* text);
   // The base library's crash report writer; must be async-signal-safe.
   bool (*writeCrashReport)(bool isFirst, const siginfo_t* signalInfo, const void* context);
};

// The process-wide record; change it only before InitProcessSignals.
CrashHandlingPlatform& GetCrashHandlingPlatform();

} // namespace Pelion::System
