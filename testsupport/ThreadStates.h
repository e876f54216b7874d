// The scheduler state of each thread of a process, read from /proc, for tests that wait on
// a child's threads or report where they are stuck.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace KelTest {

struct ThreadState {
   std::string id;
   // The kernel's one-letter state ('R', 'S', 'T', ...), '?' when it cannot be read.
   char state;
};

// Every thread of `pid`; empty when the process is gone or its threads cannot be listed.
std::vector<ThreadState> ThreadStates(pid_t pid);

// Where a thread of `pid` waits in the kernel; empty when it cannot be read.
std::string ThreadWaitChannel(pid_t pid, const std::string& threadId);

} // namespace KelTest
