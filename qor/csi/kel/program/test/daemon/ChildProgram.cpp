// A program a test starts, with its outputs collected and its end awaited.
#include "ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace KelDaemonTest {

ChildProgram::ChildProgram(const std::vector<std::string>& argv) {
   int outPipe[2];
   int errPipe[2];
   // Close-on-exec keeps these descriptors out of other children started meanwhile; a stray copy
   // of a write end would hold back the end of file that Read waits for. The dup2 actions below
   // give this child its own copies without the flag.
   if (pipe2(outPipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("no pipe");
   }
   if (pipe2(errPipe, O_CLOEXEC) != 0) {
      close(outPipe[0]);
      close(outPipe[1]);
      throw std::runtime_error("no pipe");
   }
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
   posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
   // The argument array needs writable char pointers. They point into these copies, which must
   // stay unchanged until posix_spawn returns.
   std::vector<std::string> copies = argv;
   std::vector<char*> pointers;
   for (std::string& word : copies) {
      pointers.push_back(word.data());
   }
   pointers.push_back(nullptr);
   const int failed = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
   posix_spawn_file_actions_destroy(&actions);
   // The parent must drop its write ends, or the pipes would never reach end of file and the
   // reader would never finish.
   close(outPipe[1]);
   close(errPipe[1]);
   if (failed != 0) {
      close(outPipe[0]);
      close(errPipe[0]);
      throw std::runtime_error("cannot start " + argv[0]);
   }
   // The reader owns both read ends from here on and closes them. It and the reaper block in
   // different calls, hence two threads.
   reader = std::thread([this, outFd = outPipe[0], errFd = errPipe[0]] { Read(outFd, errFd); });
   reaper = std::thread([this] { Reap(); });
}

ChildProgram::~ChildProgram() {
   {
      std::lock_guard<std::mutex> hold(lock);
      if (!ended) {
         kill(pid, SIGKILL);
      }
   }
   // The reaper is joined first, once the child is dead; the reader finishes when both pipes have
   // reached end of file.
   reaper.join();
   reader.join();
}

void ChildProgram::Read(int outFd, int errFd) {
   struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
   int open = 2;
   while (open > 0) {
      if (poll(fds, 2, -1) < 0) {
         if (errno == EINTR) {
            continue;
         }
         break;
      }
      for (int i = 0; i < 2; ++i) {
         // A hang-up is reported even though only POLLIN was asked for, so every non-zero revents
         // leads to a read, which then answers 0 at end of file.
         if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
         }
         char buffer[4096];
         const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
         if (got < 0 && errno == EINTR) {
            continue;
         }
         if (got <= 0) {
            close(fds[i].fd);
            // poll skips negative descriptors, so a finished pipe stays in the array without
            // waking the loop again.
            fds[i].fd = -1;
            --open;
            continue;
         }
         std::lock_guard<std::mutex> hold(lock);
         (i == 0 ? out : err).append(buffer, static_cast<size_t>(got));
         changed.notify_all();
      }
   }
   // Finds something to close only when poll failed and the loop was left early.
   for (const struct pollfd& entry : fds) {
      if (entry.fd >= 0) {
         close(entry.fd);
      }
   }
   std::lock_guard<std::mutex> hold(lock);
   // Set after a poll failure too, so that WaitForExit does not run into its deadline for that
   // reason.
   drained = true;
   changed.notify_all();
}

void ChildProgram::Reap() {
   // Seen ended but not yet reaped, so that no later process can have taken the id while
   // Signal still sends to it.
   siginfo_t info;
   while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
   }
   {
      // Signal checks the flag and sends under the same lock: it either sends before this point,
      // while the unreaped child still holds its id, or not at all.
      std::lock_guard<std::mutex> hold(lock);
      ended = true;
   }
   int waited = 0;
   while (waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
   }
   std::lock_guard<std::mutex> hold(lock);
   status = waited;
   exited = true;
   changed.notify_all();
}

void ChildProgram::Signal(int signal) const {
   std::lock_guard<std::mutex> hold(lock);
   if (!ended) {
      kill(pid, signal);
   }
}

bool ChildProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
   std::unique_lock<std::mutex> hold(lock);
   // Searches all output so far, so text that came before the call or was split over two reads is
   // found. A child that ends without printing it makes the call wait the full time.
   return changed.wait_for(hold, timeout, [&] { return out.find(text) != std::string::npos; });
}

bool ChildProgram::WaitForExit(std::chrono::milliseconds timeout) {
   std::unique_lock<std::mutex> hold(lock);
   // Both flags are needed, because the child can be reaped while its last output is still in the
   // pipes.
   return changed.wait_for(hold, timeout, [&] { return exited && drained; });
}

bool ChildProgram::ExitedWith(int code) const {
   std::lock_guard<std::mutex> hold(lock);
   // False for a child killed by a signal. Only the low eight bits of an exit status survive, so
   // an agent that leaves with -1 matches 255.
   return exited && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

int ChildProgram::Status() const {
   std::lock_guard<std::mutex> hold(lock);
   return status;
}

std::string ChildProgram::Out() const {
   std::lock_guard<std::mutex> hold(lock);
   return out;
}

std::string ChildProgram::Err() const {
   std::lock_guard<std::mutex> hold(lock);
   return err;
}

int ChildProgram::CountInOut(const std::string& text) const {
   std::lock_guard<std::mutex> hold(lock);
   int count = 0;
   // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
   for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
      ++count;
   }
   return count;
}

} // namespace KelDaemonTest
