// Runs code that must crash, panic or change process-wide state in a forked child.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Pelion::System::TestSupport {

struct ChildResult {
   // False when the child had to be killed at the deadline.
   bool finished = false;
   int status = 0;
   // Everything the child and its own children wrote to standard error.
   std::string output;

   bool AbortedBySignal(int signal) const {
      return finished && WIFSIGNALED(status) && WTERMSIG(status) == signal;
   }
   bool ExitedWith(int code) const {
      return finished && WIFEXITED(status) && WEXITSTATUS(status) == code;
   }
};

// Runs body in a child that leaves no core file, in a process group of its own, with its
// standard error captured; a body that returns exits with 0, one that throws with 98. Waits
// until every writer of standard error has gone, at most `deadline`, then kills the group.
inline ChildResult RunInChild(const std::function<void()>& body,
                              std::chrono::seconds deadline = std::chrono::seconds(30)) {
   ChildResult result;
   int fds[2];
   if (pipe(fds) != 0) return result;
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      setpgid(0, 0);
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      dup2(fds[1], STDERR_FILENO);
      close(fds[1]);
      try {
         body();
      } catch (...) {
         _exit(98);
      }
      _exit(0);
   }
   close(fds[1]);
   if (pid < 0) {
      close(fds[0]);
      return result;
   }
   auto end = std::chrono::steady_clock::now() + deadline;
   bool timedOut = false;
   for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
         timedOut = true;
         break;
      }
      struct pollfd p = {fds[0], POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.output.append(buffer, static_cast<size_t>(n));
   }
   close(fds[0]);
   if (timedOut) kill(-pid, SIGKILL);
   while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
   }
   result.finished = !timedOut;
   return result;
}

// Writes text to standard error with write(2) alone: safe in signal handlers and in the
// copies that raw forks make.
inline void WriteToStderr(const char* text, size_t length) {
   while (length > 0) {
      ssize_t n = write(STDERR_FILENO, text, length);
      if (n <= 0) return;
      text += n;
      length -= static_cast<size_t>(n);
   }
}

} // namespace Pelion::System::TestSupport
