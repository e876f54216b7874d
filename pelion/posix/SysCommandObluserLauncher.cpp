// Child creation through the hypervisor kernel's user library.
#include "pelion/posix/SysCommandObluserLauncher.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemError.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace Pelion::System {

namespace {

int OpenDirectory(const std::string& path) {
   int fd = -1;
   do {
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   } while (fd < 0 && errno == EINTR);
   return fd;
}

std::string LoaderError() {
   const char* text = dlerror();
   return text != nullptr ? text : "";
}

} // namespace

SysCommandObluserLauncher::SysCommandObluserLauncher(const std::string& libraryPath)
    : libraryPath(libraryPath) {}

int32_t SysCommandObluserLauncher::Launch(const SysCommandLaunch& launch, std::string& error) {
   Service::Logger* logger = launch.logger;
   int directory = -1;
   if (!launch.workingDirectory.empty()) {
      directory = OpenDirectory(launch.workingDirectory);
      if (directory < 0) {
         const std::string text = GetErrorText(errno);
         if (logger != nullptr && logger->level >= Service::kLogInfo) {
            Service::Log(logger, Service::kLogInfo, "Failed to open working directory %1 : %2",
                         launch.workingDirectory, text);
         }
         throw FileIOException(launch.workingDirectory,
                               "Failed to open working directory - Error: " + text);
      }
   }
   ScopeExitGuard closeDirectory([directory] {
      if (directory >= 0) {
         close(directory);
      }
   });
   LoadLibrary(logger);
   const int descriptors[3] = {launch.childStdin, launch.childStdout, launch.childStderr};
   int pid = -1;
   const int status = forkExec(launch.command.c_str(), launch.argv, launch.envp, directory,
                               descriptors, 3, 0, &pid);
   if (status != 0) {
      const std::string text = GetErrorText(codeToErrno(status));
      if (logger != nullptr && logger->level >= Service::kLogError) {
         Service::Log(logger, Service::kLogError, "Failed to ForkExec %1: %2", launch.command,
                      text);
      }
      error = "ObluserCompat_ForkExec - Error " + text;
      return -1;
   }
   if (logger != nullptr && logger->level >= Service::kLogInfo) {
      Service::Log(logger, Service::kLogInfo, "ForkExec(%1) %2", launch.command, pid);
   }
   setpgid(pid, pid);
   return pid;
}

void SysCommandObluserLauncher::LoadLibrary(Service::Logger* logger) {
   std::lock_guard<std::mutex> hold(loadLock);
   if (loaded) {
      return;
   }
   void* library = dlopen(libraryPath.c_str(), RTLD_LAZY | RTLD_GLOBAL);
   if (library == nullptr) {
      const std::string text = LoaderError();
      if (logger != nullptr && logger->level >= Service::kLogError) {
         Service::Log(logger, Service::kLogError, "obluser isn't usable: %1", text);
      }
      throw InvalidStateException("Failed to load obluser");
   }
   auto* forkExecFound = reinterpret_cast<ForkExecFunction>(
       dlvsym(library, "ObluserCompat_ForkExec", "ZEMBLA_OBLUSERCOMPAT_0.0"));
   auto* codeToErrnoFound =
       reinterpret_cast<CodeToErrnoFunction>(dlsym(library, "ObluserStatus_CodeToErrno"));
   if (forkExecFound == nullptr || codeToErrnoFound == nullptr) {
      const std::string text = LoaderError();
      if (logger != nullptr && logger->level >= Service::kLogError) {
         Service::Log(logger, Service::kLogError,
                      "Error getting symbols from libobluser: %1, %2, %3", text,
                      forkExecFound != nullptr, codeToErrnoFound != nullptr);
      }
      dlclose(library);
      throw InvalidStateException("Failed to resolve obluser symbols");
   }
   forkExec = forkExecFound;
   codeToErrno = codeToErrnoFound;
   loaded = true;
}

} // namespace Pelion::System
