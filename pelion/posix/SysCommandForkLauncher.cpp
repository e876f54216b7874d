// Child creation with fork and execve; the child reports through a close-on-exec pipe.
#include "pelion/posix/SysCommandForkLauncher.h"

#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Pelion::System {

namespace {

// What the child could not do; it writes one record per failure.
enum ChildStage : int32_t {
   kSigaction = 1,
   kSetrlimit = 2,
   kDup2 = 3,
   kChdir = 4,
   kExecve = 5,
};

struct ChildReport {
   int32_t stage;
   int32_t argument;
   int32_t error;
};

// Everything the child needs, computed before fork: after it only async-signal-safe calls
// are allowed (no allocation, no locks, no logging).
struct ChildPlan {
   const SysCommandLaunch* launch;
   const char* workingDirectory;
   bool merged;
   bool raiseAddressSpace;
   struct rlimit addressSpace;
   int reportFd;
   long openMax;
};

void Report(int fd, int32_t stage, int32_t argument, int32_t error) {
   const ChildReport report = {stage, argument, error};
   ssize_t written = 0;
   do {
      written = write(fd, &report, sizeof report);
   } while (written < 0 && errno == EINTR);
}

int Dup2(int from, int to) {
   int result = 0;
   do {
      result = dup2(from, to);
   } while (result < 0 && (errno == EBUSY || errno == EINTR));
   return result;
}

// A descriptor among 0-2 would be overwritten by the dup2 of another one.
int AboveStandard(int fd) {
   return fd >= 0 && fd < 3 ? fcntl(fd, F_DUPFD, 3) : fd;
}

void CloseFrom3Except(int keep, long openMax) {
   if ((keep == 3 || close_range(3, static_cast<unsigned>(keep - 1), 0) == 0) &&
       close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0) {
      return;
   }
   for (long fd = openMax - 1; fd >= 3; --fd) {
      if (fd != keep) {
         close(static_cast<int>(fd));
      }
   }
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
   const SysCommandLaunch& launch = *plan.launch;
   setpgid(0, 0);
   struct sigaction byDefault = {};
   byDefault.sa_handler = SIG_DFL;
   sigemptyset(&byDefault.sa_mask);
   for (int signal = 1; signal <= 31; ++signal) {
      if (signal != SIGKILL && signal != SIGSTOP && sigaction(signal, &byDefault, nullptr) != 0) {
         Report(plan.reportFd, kSigaction, signal, errno);
      }
   }
   if (plan.raiseAddressSpace && setrlimit(RLIMIT_AS, &plan.addressSpace) != 0) {
      Report(plan.reportFd, kSetrlimit, 0, errno);
   }
   close(launch.parentStdin);
   close(launch.parentStdout);
   if (launch.parentStderr >= 0) {
      close(launch.parentStderr);
   }
   const int input = AboveStandard(launch.childStdin);
   const int output = AboveStandard(launch.childStdout);
   const int error = plan.merged ? output : AboveStandard(launch.childStderr);
   const int targets[3][2] = {{output, 1}, {input, 0}, {error, 2}};
   for (const auto& [from, to] : targets) {
      if (Dup2(from, to) < 0) {
         Report(plan.reportFd, kDup2, to, errno);
         _exit(127);
      }
   }
   CloseFrom3Except(plan.reportFd, plan.openMax);
   if (plan.workingDirectory[0] != '\0' && chdir(plan.workingDirectory) != 0) {
      Report(plan.reportFd, kChdir, 0, errno);
      _exit(127);
   }
   execve(launch.command.c_str(), launch.argv, launch.envp);
   Report(plan.reportFd, kExecve, 0, errno);
   _exit(127);
}

void LogReport(const SysCommandLaunch& launch, const ChildReport& report) {
   Service::Logger* logger = launch.logger;
   if (logger == nullptr || logger->level < Service::kLogError) {
      return;
   }
   const std::string text = GetErrorText(report.error);
   switch (report.stage) {
   case kSigaction:
      Service::Log(logger, Service::kLogError, "sigaction(signum=%1) failed %2 %3, ignoring",
                   report.argument, report.error, text);
      break;
   case kSetrlimit:
      Service::Log(logger, Service::kLogError, "setrlimit failed %1 %2, ignoring", report.error,
                   text);
      break;
   case kDup2:
      Service::Log(logger, Service::kLogError, "dup2(%1) failed %2 %3", report.argument,
                   report.error, text);
      break;
   case kChdir:
      Service::Log(logger, Service::kLogError, "chdir(%1) failed %2 %3", launch.workingDirectory,
                   report.error, text);
      break;
   default:
      Service::Log(logger, Service::kLogError, "execve(%1) failed %2 %3", launch.command,
                   report.error, text);
      break;
   }
}

// Until the exec (or the child's end) closes the pipe.
void ReadReports(const SysCommandLaunch& launch, int fd) {
   ChildReport report;
   for (;;) {
      const ssize_t got = read(fd, &report, sizeof report);
      if (got < 0 && errno == EINTR) {
         continue;
      }
      if (got != static_cast<ssize_t>(sizeof report)) {
         return;
      }
      LogReport(launch, report);
   }
}

// A pipe end among 0-2 would be overwritten in the child.
bool LiftAboveStandard(int& fd) {
   if (fd >= 3) {
      return true;
   }
   const int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
   close(fd);
   fd = lifted;
   return lifted >= 0;
}

} // namespace

int32_t SysCommandForkLauncher::Launch(const SysCommandLaunch& launch, std::string& error) {
   ChildPlan plan = {};
   plan.launch = &launch;
   plan.workingDirectory = launch.workingDirectory.c_str();
   plan.merged = launch.childStderr == launch.childStdout;
   plan.raiseAddressSpace = getrlimit(RLIMIT_AS, &plan.addressSpace) == 0;
   plan.addressSpace.rlim_cur = plan.addressSpace.rlim_max;
   plan.openMax = sysconf(_SC_OPEN_MAX);
   int report[2];
   if (pipe2(report, O_CLOEXEC) != 0 || !LiftAboveStandard(report[0]) ||
       !LiftAboveStandard(report[1])) {
      error = GetErrorText(errno);
      return -1;
   }
   plan.reportFd = report[1];
   const pid_t pid = fork();
   if (pid == 0) {
      close(report[0]);
      RunChild(plan);
   }
   const int forkError = errno;
   close(report[1]);
   Service::Logger* logger = launch.logger;
   if (pid < 0) {
      close(report[0]);
      error = GetErrorText(forkError);
      if (logger != nullptr && logger->level >= Service::kLogError) {
         Service::Log(logger, Service::kLogError, "Failed to fork '%1': %2", launch.command, error);
      }
      return -1;
   }
   // Also done by the child: whichever runs first, the group exists before anyone kills it.
   setpgid(pid, pid);
   if (logger != nullptr && logger->level >= Service::kLogTrivia) {
      Service::Log(logger, Service::kLogTrivia, "fork '%1', pid %2", launch.command,
                   static_cast<int32_t>(pid));
   }
   ReadReports(launch, report[0]);
   close(report[0]);
   return pid;
}

} // namespace Pelion::System
