// Child creation through the hypervisor kernel's user library, which forks and executes.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/posix/SysCommandLauncher.h"

#include <mutex>
#include <string>

namespace Pelion::System {

// Loads the library on the first launch and keeps its two functions. Thread safe.
class SysCommandObluserLauncher : public SysCommandLauncher, public ObjectImpl {
public:
   static constexpr const char* kLibraryPath = "/lib/libobluser.so.0";

   explicit SysCommandObluserLauncher(const std::string& libraryPath = kLibraryPath);

   // InvalidStateException when the library does not load or lacks a function;
   // FileIOException when the working directory does not open.
   int32_t Launch(const SysCommandLaunch& launch, std::string& error) override;

   // The fork-exec function: (path, argv, envp, working-directory descriptor or -1, the
   // child's descriptors 0..count-1, count, flags, out pid) → status, 0 on success.
   using ForkExecFunction = int (*)(const char*, char* const*, char* const*, int, const int*, int,
                                    int, int*);
   using CodeToErrnoFunction = int (*)(int);

private:
   void LoadLibrary(Service::Logger* logger);

   const std::string libraryPath;
   std::mutex loadLock;
   bool loaded = false;
   ForkExecFunction forkExec = nullptr;
   CodeToErrnoFunction codeToErrno = nullptr;
};

} // namespace Pelion::System
