// Runs code that must crash, panic, change process-wide state or drop privileges in a forked
// child.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>

namespace KelTest {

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
ChildResult RunInChild(const std::function<void()>& body,
                       std::chrono::seconds deadline = std::chrono::seconds(30));

// Runs body in a child and returns its exit status: what body returned, 98 when it threw, -1
// when the child did not exit (a signal) or could not be made.
int ExitStatusOfChild(const std::function<int()>& body);

// The id the child of RunUnprivileged takes when the tests run as root.
constexpr uid_t kUnprivilegedId = 65534;

// As ExitStatusOfChild, in a child whose permission checks root does not bypass: it runs as
// kUnprivilegedId when the test runs as root. 99 when it could not drop its privileges or
// body threw.
int RunUnprivileged(const std::function<int()>& body);

// Writes text to standard error with write(2) alone: safe in signal handlers and in the
// copies that raw forks make.
void WriteToStderr(const char* text, size_t length);

// A finding of a forked child, "key=value" on a line of its standard error, where the parent
// reads it.
void Report(const std::string& key, const std::string& value);

} // namespace KelTest
