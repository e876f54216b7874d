// How a command runner creates its child process: the seam between the runner and the
// platform's process creation.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// Everything a launch needs; the vectors are built by the runner before it launches.
struct SysCommandLaunch {
   std::string command;
   // Null-terminated; null when they could not be built.
   char* const* argv = nullptr;
   char* const* envp = nullptr;
   // Empty: inherit.
   std::string workingDirectory;
   // The child's ends, which it gets as 0, 1 and 2 (stderr equals stdout when merged).
   int32_t childStdin = -1;
   int32_t childStdout = -1;
   int32_t childStderr = -1;
   // The parent's ends, which the child must not keep (stderr -1 when merged).
   int32_t parentStdin = -1;
   int32_t parentStdout = -1;
   int32_t parentStderr = -1;
   Service::Logger* logger = nullptr;
};

class SysCommandLauncher : public virtual Object {
public:
   // Starts the child as the leader of a process group of its own. Answers its pid, or -1
   // with `error` holding the system's error text. Library and working-directory failures
   // may throw (InvalidStateException, FileIOException).
   virtual int32_t Launch(const SysCommandLaunch& launch, std::string& error) = 0;
};

// The host kernel's library on the hypervisor kernel, fork and exec elsewhere.
Ref<SysCommandLauncher> GetDefaultSysCommandLauncher();

} // namespace Pelion::System
