// The panic path: text first, then a logging copy of the process, then abort.
#include "pelion/system/PanicOutput.h"

#include "lib/lock/userlock.h"
#include "lib/log/panicOutput.h"
#include "lib/misc/hostType.h"
#include "pelion/core/Backtrace.h"
#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/PanicPlatform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Pelion::System {

namespace {

constexpr unsigned kLoggingChildSeconds = 15;

// Nothing may escape the panic path; a failure to log leaves the text already written.
void LogPanicQuietly(const char* message) {
   try {
      LogPanic(message);
   } catch (...) {
   }
}

[[noreturn]] void RunLoggingChild(const char* message) {
   struct sigaction action = {};
   action.sa_handler = _exit;
   sigemptyset(&action.sa_mask);
   if (sigaction(SIGALRM, &action, nullptr) == 0) {
      alarm(kLoggingChildSeconds);
      LogPanicQuietly(message);
      // Closing the output writes out what its writers still buffer.
      try {
         Service::GetDefaultLogger()->Close();
      } catch (...) {
      }
      fflush(nullptr);
   }
   _exit(-1);
}

} // namespace

void LogPanic(const char* message) {
   Ref<Backtrace> backtrace;
   GetSystemFactory()->CreateBacktrace(backtrace);
   // In the agent's log, where an operator looks: standard error has the message already.
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->level >= Service::kLogPanic) {
      Service::Log(logger, Service::kLogPanic, "\n\nPanic: %1\nBacktrace:\n%2", message, backtrace);
   }
}

void PanicAndAbort(const char* message) {
   MXUser_SetInPanic();
   // Written before anything that can hang or fail, so the text always survives.
   PanicOutput_WriteStderr(message);

   const bool onHostKernel = HostType_OSIsHostKernel();
   int forkError = 0;
   if (!onHostKernel) {
      pid_t child = GetPanicPlatform().fork();
      if (child == 0) {
         RunLoggingChild(message);
      }
      forkError = child < 0 ? errno : 0;
   } else {
      LogPanicQuietly(message);
   }

   if (!onHostKernel && forkError == 0) {
      // The child flushes; touching stdio here could block on a lock and delay the core.
      abort();
   }
   fflush(nullptr);
   abort();
}

void InstallPanicOutput() {
   PanicOutput_Set(PanicAndAbort);
}

} // namespace Pelion::System
