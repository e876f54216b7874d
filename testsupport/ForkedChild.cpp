// Runs code that must crash, panic, change process-wide state or drop privileges in a forked
// child.
#include "testsupport/ForkedChild.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace KelTest {

// Forks a child for each call, runs the body there and brings the outcome back through the wait
// status and, in RunInChild, a pipe that replaces the child's standard error. RunUnprivileged
// changes its ids inside the child that ExitStatusOfChild makes, so the caller keeps its own. The
// children leave through _exit, which keeps them from returning into the caller's stack or running
// its exit handlers a second time.
ChildResult RunInChild(const std::function<void()>& body, std::chrono::seconds deadline) {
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
   // While the parent held its own write end, read could never report the end of the stream and
   // each call would last until the deadline.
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
   // The negative id reaches the whole group that setpgid made, so the child's own children end
   // too.
   if (timedOut) kill(-pid, SIGKILL);
   while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
   }
   result.finished = !timedOut;
   return result;
}

int ExitStatusOfChild(const std::function<int()>& body) {
   pid_t pid = fork();
   if (pid == 0) {
      int code = 98;
      try {
         code = body();
      } catch (...) {
      }
      _exit(code);
   }
   int status = 0;
   if (pid < 0) return -1;
   while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
   }
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunUnprivileged(const std::function<int()>& body) {
   return ExitStatusOfChild([&] {
      // The group goes first: once setuid has given up root, setgid would be refused.
      if (geteuid() == 0 && (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0)) {
         return 99;
      }
      try {
         return body();
      } catch (...) {
         return 99;
      }
   });
}

void WriteToStderr(const char* text, size_t length) {
   while (length > 0) {
      // A write may take only part: when 4 of 10 bytes go out, the next turn sends the other 6.
      ssize_t n = write(STDERR_FILENO, text, length);
      if (n <= 0) return;
      text += n;
      length -= static_cast<size_t>(n);
   }
}

void Report(const std::string& key, const std::string& value) {
   const std::string line = key + "=" + value + "\n";
   WriteToStderr(line.data(), line.size());
}

} // namespace KelTest
