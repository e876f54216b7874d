// A program a test starts, its standard output and error collected while it runs, and its end
// awaited with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace KelDaemonTest {

// A whole agent's start and end: several times what a thread's wait gets, since a loaded machine
// running the sanitizer builds beside it has been seen to take over ten seconds.
constexpr std::chrono::milliseconds kProgramWait{30000};

class ChildProgram {
public:
   // Starts `argv[0]` (a path) with the rest as its arguments, standard input on /dev/null;
   // std::runtime_error when it cannot be started.
   explicit ChildProgram(const std::vector<std::string>& argv);
   // Kills a child that still runs (SIGKILL, by its id) and reaps it.
   ~ChildProgram();
   ChildProgram(const ChildProgram&) = delete;
   ChildProgram& operator=(const ChildProgram&) = delete;

   pid_t Pid() const { return pid; }
   void Signal(int signal) const;
   // True when standard output holds (or gets) `text` before the time runs out.
   bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kProgramWait);
   // True when the child ended and both its outputs were read to their end before the time
   // runs out.
   bool WaitForExit(std::chrono::milliseconds timeout = kProgramWait);
   // After WaitForExit: whether it exited with `code`.
   bool ExitedWith(int code) const;
   // The wait status, after WaitForExit.
   int Status() const;
   std::string Out() const;
   std::string Err() const;
   // How often standard output holds `text` so far.
   int CountInOut(const std::string& text) const;

private:
   void Read(int outFd, int errFd);
   void Reap();

   pid_t pid = -1;
   mutable std::mutex lock;
   std::condition_variable changed;
   std::string out;
   std::string err;
   bool drained = false;
   // Ended, not reaped yet: its id is still its own.
   bool ended = false;
   bool exited = false;
   int status = 0;
   std::thread reader;
   std::thread reaper;
};

} // namespace KelDaemonTest
