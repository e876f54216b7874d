// Malloc guards, the own-panic check, the panic dump location and the out-of-memory handler.
#include "pelion/main/CrashHandlingSettings.h"

#include "lib/log/panic.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/ProcessExit.h"
#include "pelion/core/ProcessUtil.h"
#include "pelion/core/ThreadId.h"
#include "pelion/system/PanicDumpLocation.h"
#include "pelion/system/PanicOutput.h"

#include <atomic>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <string>

namespace Pelion::Service {

namespace {

constexpr int kPerturbByte = 0x87;
const char kOutOfMemory[] = "Unable to allocate memory";

std::atomic<int32_t> outOfMemoryEntries{0};
std::atomic<System::ThreadId> outOfMemoryThread{0};

void LogInfo(const char* message) {
   Logger* logger = GetDefaultLogger();
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, message);
   }
}

} // namespace

void SetMallocGuards(const Config::View& root) {
   bool enabled = false;
   root.GetBool("pelion/useMallocGuards", enabled);
   if (!enabled) {
      LogInfo("Glibc malloc guards disabled.");
      return;
   }
   if (mallopt(M_PERTURB, kPerturbByte) == 1) {
      LogInfo("Glibc malloc guards enabled.");
   } else {
      LogInfo("Failed to enable glibc malloc guards.");
   }
}

void CheckOwnPanic(const Config::View& root) {
   bool enforce = true;
   root.GetBool("pelion/crashhandling/enforceOwnPanic", enforce);
   if (!enforce) {
      return;
   }
   // A program that does not export its symbols resolves no global Panic at all; then
   // nothing can hide ours.
   void* resolved = dlsym(RTLD_DEFAULT, "Panic");
   if (resolved != nullptr && resolved != reinterpret_cast<void*>(&Panic)) {
      Panic("%s", "Pelion Panic() is hidden by another shared library. Fix your build, so that "
                  "Pelion is linked before any other providers of Panic().");
   }
}

void SetPanicDumpLocationFromConfig(const Config::View& root) {
   std::string name = "pelionApp";
   std::string directory;
   bool files = true;
   bool directoryGiven = false;
   try {
      root.GetBool("log/outputToFiles", files);
      root.GetString("log/directory", directory);
      root.GetString("log/name", name);
      directoryGiven = root.GetString("panic/directory", directory);
      root.GetString("panic/name", name);
   } catch (const Exception& e) {
      Logger* logger = GetDefaultLogger();
      if (logger->level >= kLogWarning) {
         Log(logger, kLogWarning,
             "Encountered errors while reading log/panic parameters:\nException: %1", e);
      }
      directoryGiven = false;
   }
   if ((files || directoryGiven) && !directory.empty()) {
      System::SetPanicDumpLocation(name.c_str(), directory.c_str());
   }
}

void InstallOutOfMemoryHandler(const Config::View& root) {
   const bool defaultValue = true;
   bool install = defaultValue;
   try {
      root.GetBool("panicOnNewFailure", install);
   } catch (const Exception& e) {
      Logger* logger = GetDefaultLogger();
      if (logger->level >= kLogWarning) {
         Log(logger, kLogWarning,
             "Encountered errors while reading panicOnNewFailure parameter: %1\n assuming "
             "default value (%2)",
             e, defaultValue);
      }
      install = defaultValue;
   }
   if (install) {
      std::set_new_handler(&OutOfMemoryHandler);
   }
}

void OutOfMemoryHandler() {
   if (outOfMemoryEntries.fetch_add(1) == 0) {
      outOfMemoryThread.store(System::GetCurrentThreadId());
      Logger* logger = GetDefaultLogger();
      if (logger->level >= kLogError) {
         Log(logger, kLogError, "%1", kOutOfMemory);
      }
      System::PanicAndAbort(kOutOfMemory);
   }
   // The allocation failed again while the first failure panics.
   if (outOfMemoryThread.load() == System::GetCurrentThreadId()) {
      System::AbortProcess();
   }
   for (;;) {
      System::SleepMicroseconds(999999);
   }
}

} // namespace Pelion::Service
