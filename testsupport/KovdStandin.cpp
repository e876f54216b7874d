// Runs the stand-in host agent as a child and talks to its control socket.
#include "testsupport/KovdStandin.h"

#include "testsupport/LoopbackPort.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/SslTestCerts.h"
#include "testsupport/ThreadStates.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KelTest {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point end) {
   const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
   return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what is there within the deadline; false at the end of the stream or the deadline.
bool ReadSome(int descriptor, Clock::time_point end, std::string& into) {
   pollfd wait{descriptor, POLLIN, 0};
   if (poll(&wait, 1, MillisecondsLeft(end)) <= 0) {
      return false;
   }
   char buffer[4096];
   const ssize_t got = read(descriptor, buffer, sizeof buffer);
   if (got <= 0) {
      return false;
   }
   into.append(buffer, static_cast<size_t>(got));
   return true;
}

// The status of the child once it ended within the deadline, else -1.
int WaitForExit(pid_t pid, Clock::time_point end) {
   while (true) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
         return status;
      }
      if (done < 0 || Clock::now() >= end) {
         return -1;
      }
      // A child's end raises no event to wait on here; the poll is bounded by the deadline.
      poll(nullptr, 0, 10);
   }
}

// Each thread's state and kernel wait channel, to tell where a program that never started
// is stuck.
std::string WhereThreadsWait(pid_t pid) {
   std::string where = "threads (state, wait channel):";
   for (const ThreadState& thread : ThreadStates(pid)) {
      where += " " + thread.id + " " + thread.state + " " + ThreadWaitChannel(pid, thread.id) + ";";
   }
   return where + "\n";
}

// A program that ends before it serves may have been killed, which leaves it nothing to print.
std::string HowItEnded(int status) {
   if (WIFSIGNALED(status)) {
      return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
             strsignal(WTERMSIG(status)) + ")";
   }
   return "exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

KovdStandin::KovdStandin(const std::string& program, const std::string& hostJson,
                         std::chrono::seconds deadline, const std::string& certFile,
                         const std::vector<std::string>& extraOptions) {
   const std::string host = scratch.Write("host.json", hostJson);
   mkdir(StateDir().c_str(), 0700);
   // A free port can be taken by another test program before the stand-in binds it: then
   // another port.
   constexpr int kAttempts = 5;
   for (int attempt = 1;; ++attempt) {
      try {
         Start(program, host, deadline, certFile, extraOptions);
         return;
      } catch (const std::runtime_error&) {
         if (attempt == kAttempts || Output().find("already in use") == std::string::npos) {
            throw;
         }
      }
   }
}

void KovdStandin::Start(const std::string& program, const std::string& host,
                        std::chrono::seconds deadline, const std::string& certFile,
                        const std::vector<std::string>& extraOptions) {
   port = FreeLoopbackPort();
   const SslTestCerts& certs = TestCerts();
   const std::string output = scratch / "output";
   const std::string portText = std::to_string(port);
   std::vector<std::string> args = {
       program,   "--host",   host,
       "--state", StateDir(), "--port",
       portText,  "--cert",   certFile.empty() ? certs.localhost : certFile,
       "--key",   certs.key};
   args.insert(args.end(), extraOptions.begin(), extraOptions.end());
   pid = SpawnProgram(args, output, WrittenStreams::kOutputAndError, scratch.Path());
   const std::string ready = "listening " + portText + "\n";
   const auto end = Clock::now() + deadline;
   while (Output().find(ready) == std::string::npos) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
         // Reaped: its id may be another process's by now.
         pid = -1;
         throw std::runtime_error(program + " did not start (" + HowItEnded(status) + "):\n" +
                                  Output());
      }
      if (Clock::now() >= end) {
         const std::string where = WhereThreadsWait(pid);
         Kill();
         throw std::runtime_error(program + " did not start:\n" + Output() + where);
      }
      // The output goes to a file so that the program never blocks on a full pipe.
      poll(nullptr, 0, 10);
   }
}

KovdStandin::~KovdStandin() {
   Kill();
}

std::vector<std::string> KovdStandin::Command(const std::string& line,
                                              std::chrono::seconds deadline) {
   const auto end = Clock::now() + deadline;
   const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (socket < 0) {
      return {};
   }
   sockaddr_un address{};
   address.sun_family = AF_UNIX;
   const std::string path = StateDir() + "/control";
   std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
   std::vector<std::string> lines;
   std::string text;
   const std::string request = line + "\n";
   if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
       write(socket, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      while (true) {
         const size_t newline = text.find('\n');
         if (newline != std::string::npos) {
            std::string answer = text.substr(0, newline);
            text.erase(0, newline + 1);
            if (answer == ".") {
               break;
            }
            lines.push_back(answer);
            if (lines.size() == 1 && (answer == "ok" || answer.rfind("error ", 0) == 0)) {
               break;
            }
            continue;
         }
         if (!ReadSome(socket, end, text)) {
            lines.clear();
            break;
         }
      }
   }
   close(socket);
   return lines;
}

int KovdStandin::Stop(std::chrono::seconds deadline) {
   if (pid <= 0) {
      return -1;
   }
   kill(pid, SIGTERM);
   const int status = WaitForExit(pid, Clock::now() + deadline);
   if (status == -1) {
      Kill();
      return -1;
   }
   pid = -1;
   return status;
}

void KovdStandin::Kill() {
   if (pid <= 0) {
      return;
   }
   kill(pid, SIGKILL);
   int status = 0;
   waitpid(pid, &status, 0);
   pid = -1;
}

std::string KovdStandin::Output() const {
   return ReadFile(scratch / "output");
}

} // namespace KelTest
