// Runs a check in a forked child whose permission checks are not bypassed by root.
#pragma once

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace Pelion::System::TestSupport {

// The id the child takes when the tests run as root.
constexpr uid_t kUnprivilegedId = 65534;

// Runs body in a child (as kUnprivilegedId when the test runs as root) and returns its exit
// status: body's result, or 99 when the child could not drop its privileges or threw.
inline int RunUnprivileged(const std::function<int()>& body) {
   pid_t pid = fork();
   if (pid == 0) {
      if (geteuid() == 0 && (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0)) {
         _exit(99);
      }
      int result = 99;
      try {
         result = body();
      } catch (...) {
      }
      _exit(result);
   }
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
   return WEXITSTATUS(status);
}

} // namespace Pelion::System::TestSupport
