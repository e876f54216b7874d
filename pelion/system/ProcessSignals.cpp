// The crash handler, the terminate handler and their set-up.
#include "pelion/system/ProcessSignals.h"

#include "lib/string/str.h"
#include "pelion/system/CrashHandlingPlatform.h"
#include "pelion/system/PanicOutput.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <syslog.h>

namespace Pelion::System {

namespace {

// Lets exactly one entry write the full report and one more a second, however many
// threads fault at once.
std::atomic<uint32_t> crashEntries{0};

void CrashHandler(int, siginfo_t* signalInfo, void* context) {
   uint32_t previous = crashEntries.fetch_add(1);
   if (previous <= 1) {
      GetCrashHandlingPlatform().writeCrashReport(previous == 0, signalInfo, context);
   }
   abort();
}

[[noreturn]] void TerminateHandler() {
   CrashHandler(-1, nullptr, nullptr);
   abort();
}

// Straight to syslog: the core library's loggers may not exist yet.
void ReportFailure(const char* text) {
   GetCrashHandlingPlatform().syslog(LOG_ALERT, text);
}

} // namespace

void InitProcessSignals() {
   InstallPanicOutput();

   char text[128];
   for (int signal : {SIGSEGV, SIGFPE, SIGILL, SIGBUS}) {
      struct sigaction action = {};
      action.sa_sigaction = CrashHandler;
      action.sa_flags = SA_SIGINFO | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      if (sigaction(signal, &action, nullptr) != 0) {
         Str_Snprintf(text, sizeof text, "Failed to register handler for signal %d %d", signal,
                      errno);
         ReportFailure(text);
      }
   }

   struct sigaction ignore = {};
   ignore.sa_handler = SIG_IGN;
   sigemptyset(&ignore.sa_mask);
   if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
      Str_Snprintf(text, sizeof text, "Failed to register SIGPIPE handler %d", errno);
      ReportFailure(text);
   }

   struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
   if (GetCrashHandlingPlatform().setCoreLimit(unlimited) != 0) {
      Str_Snprintf(text, sizeof text, "Failed to change ulimit for core %d", errno);
      ReportFailure(text);
   }

   std::set_terminate(TerminateHandler);
}

} // namespace Pelion::System
