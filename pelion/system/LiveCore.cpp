// The live core dump through the gcore tool.
#include "pelion/system/LiveCore.h"

#include "lib/misc/hostType.h"
#include "lib/string/str.h"
#include "pelion/core/Log.h"
#include "pelion/system/PanicDumpLocation.h"
#include "pelion/system/PanicPlatform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace Pelion::System {

namespace {

std::atomic<bool> dumping{false};

[[noreturn]] void AbortWithoutLiveDump() {
   raise(SIGABRT);
   _exit(-1);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void RunGcore(const char* gcore, const char* prefix, const char* pid) {
   if (access(gcore, X_OK) == 0) {
      execl(gcore, gcore, "-o", prefix, pid, static_cast<char*>(nullptr));
   }
   AbortWithoutLiveDump();
}

} // namespace

void WriteLiveCore() {
   if (HostType_OSIsHostKernel()) {
      AbortWithoutLiveDump();
   }
   if (dumping.exchange(true)) {
      return;
   }
   // Formatted before the fork: the child must not allocate or take locks.
   char prefix[4097 + 32 + 8];
   Str_Snprintf(prefix, sizeof prefix, "%s/core.%s", GetPanicDumpDirectory(), GetPanicDumpName());
   char pid[16];
   Str_Snprintf(pid, sizeof pid, "%u", static_cast<unsigned>(getpid()));
   const char* gcore = GetPanicPlatform().gcorePath;

   pid_t child = GetPanicPlatform().fork();
   if (child < 0) {
      AbortWithoutLiveDump();
   }
   if (child == 0) {
      RunGcore(gcore, prefix, pid);
   }
   while (waitpid(child, nullptr, 0) < 0) {
      if (errno != EINTR) {
         const int error = errno;
         Service::Logger* logger = Service::GetDefaultLogger();
         if (logger->level >= Service::kLogError) {
            Service::Log(logger, Service::kLogError, "Failed to wait: %1", error);
         }
         break;
      }
   }
   dumping.store(false);
}

} // namespace Pelion::System
