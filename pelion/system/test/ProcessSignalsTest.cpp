// Tests of the crash handling set-up and the crash handler, each in a forked child.
#include "pelion/system/ProcessSignals.h"

#include "lib/log/panic.h"
#include "lib/string/str.h"
#include "pelion/system/CrashHandlingPlatform.h"
#include "pelion/system/PanicDumpLocation.h"
#include "pelion/system/test/LogToStandardError.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <semaphore.h>
#include <string>
#include <syslog.h>
#include <thread>

namespace {

using namespace Pelion::System;
using namespace KelTest;

// Records each call as "report first=F signal=S context=C" on standard error.
bool RecordReport(bool isFirst, const siginfo_t* info, const void* context) {
   char line[96];
   // A null info is shown as signal -1, which no real signal number can be mistaken for.
   int n =
       Str_Snprintf(line, sizeof line, "report first=%d signal=%d context=%d\n", isFirst ? 1 : 0,
                    info != nullptr ? info->si_signo : -1, context != nullptr ? 1 : 0);
   WriteToStderr(line, static_cast<size_t>(n));
   return false;
}

void RecordSyslog(int priority, const char* text) {
   std::string line = "syslog " + std::to_string(priority) + " " + text + "\n";
   WriteToStderr(line.data(), line.size());
}

int RecordCoreLimit(const struct rlimit& limit) {
   // Both the soft and the hard limit must be infinite to count as unlimited.
   std::string line =
       std::string("core limit ") +
       (limit.rlim_cur == RLIM_INFINITY && limit.rlim_max == RLIM_INFINITY ? "unlimited"
                                                                           : "other") +
       "\n";
   WriteToStderr(line.data(), line.size());
   return 0;
}

int RefuseCoreLimit(const struct rlimit&) {
   // The set-up reports this errno in its syslog line, so the value has to be set here.
   errno = EPERM;
   return -1;
}

// The real limit stays 0 in the child: no test leaves a core file.
void InitWithRecorders(int (*setCoreLimit)(const struct rlimit&) = RecordCoreLimit) {
   // The recorders go in before InitProcessSignals, which already uses the core limit hook and, if
   // that fails, the syslog one.
   CrashHandlingPlatform& platform = GetCrashHandlingPlatform();
   platform.setCoreLimit = setCoreLimit;
   platform.syslog = RecordSyslog;
   platform.writeCrashReport = RecordReport;
   InitProcessSignals();
}

TEST(ProcessSignals, EachCrashSignalWritesOneFirstReportAndAborts) {
   // One child per signal, since each crash ends its process.
   for (int signal : {SIGSEGV, SIGFPE, SIGILL, SIGBUS}) {
      SCOPED_TRACE(signal);
      ChildResult result = RunInChild([&] {
         InitWithRecorders();
         raise(signal);
      });
      EXPECT_TRUE(result.AbortedBySignal(SIGABRT)) << result.status;
      EXPECT_EQ(result.output, "core limit unlimited\nreport first=1 signal=" +
                                   std::to_string(signal) + " context=1\n");
   }
}

TEST(ProcessSignals, OnlyTwoOfThreeSimultaneousCrashesReachTheWriter) {
   // Static, so that the writer lambda below can use it without a capture; a lambda with captures
   // would not convert to the plain function pointer of the hook.
   static sem_t entered;
   ChildResult result = RunInChild([] {
      sem_init(&entered, 0, 0);
      GetCrashHandlingPlatform().setCoreLimit = RecordCoreLimit;
      GetCrashHandlingPlatform().writeCrashReport = [](bool isFirst, const siginfo_t* info,
                                                       const void* context) {
         RecordReport(isFirst, info, context);
         sem_post(&entered);
         // Still writing when the next thread faults.
         for (;;)
            pause();
         return false;
      };
      InitProcessSignals();
      auto fault = [] { raise(SIGSEGV); };
      std::thread first(fault);
      // Waits until the first thread is inside the writer before the second one faults. This fixes
      // the order of the two reports: first=1, then first=0.
      sem_wait(&entered);
      std::thread second(fault);
      sem_wait(&entered);
      std::thread third(fault);
      // The first two threads stay in the writer for good, so the abort has to come from the
      // third, which leaves no report. The join merely keeps the child alive until then.
      third.join();
   });
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT)) << result.status;
   // 11 is SIGSEGV on Linux.
   EXPECT_EQ(result.output, "core limit unlimited\n"
                            "report first=1 signal=11 context=1\n"
                            "report first=0 signal=11 context=1\n");
}

TEST(ProcessSignals, AnUncaughtExceptionTakesTheCrashPathAsSignalMinusOne) {
   ChildResult result = RunInChild([] {
      InitWithRecorders();
      // An exception that leaves a thread's function calls std::terminate. There is no signal
      // behind it, hence neither a signal info nor a context in the report.
      std::thread([] { throw 42; }).join();
   });
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT)) << result.status;
   EXPECT_EQ(result.output, "core limit unlimited\nreport first=1 signal=-1 context=0\n");
}

TEST(ProcessSignals, AClosedPipeGivesEpipeInsteadOfKilling) {
   ChildResult result = RunInChild([] {
      InitWithRecorders();
      int fds[2];
      // The exit codes tell the failures apart: 2 if the pipe could not be made, 3 if the write
      // did not fail with EPIPE.
      if (pipe(fds) != 0) _exit(2);
      // With no reader left, a write raises SIGPIPE, which by default ends the process before
      // write can return an error.
      close(fds[0]);
      if (write(fds[1], "x", 1) != -1 || errno != EPIPE) _exit(3);
   });
   // Reaching the end of the child's function gives exit code 0, so the process survived the
   // write.
   EXPECT_TRUE(result.ExitedWith(0)) << result.status;
}

TEST(ProcessSignals, RefusedCoreLimitGoesToSyslogAndTheRestIsInstalled) {
   ChildResult result = RunInChild([] {
      InitWithRecorders(RefuseCoreLimit);
      raise(SIGBUS);
   });
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT));
   // The syslog line takes the place of the core limit line, and the crash report after it shows
   // that the handlers were installed despite the refusal. 7 is SIGBUS on the common Linux
   // platforms.
   EXPECT_EQ(result.output, "syslog " + std::to_string(LOG_ALERT) +
                                " Failed to change ulimit for core " + std::to_string(EPERM) +
                                "\nreport first=1 signal=7 context=1\n");
}

TEST(ProcessSignals, SetUpInstallsThePanicOutput) {
   ChildResult result = RunInChild([] {
      InitWithRecorders();
      Pelion::System::Testing::LogToStandardError();
      // The test does not call InstallPanicOutput, so the logged entry with its backtrace shows
      // that InitProcessSignals did.
      Panic("%s", "late\n");
   });
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT));
   EXPECT_NE(result.output.find("\n--> Panic: late\n--> \n--> Backtrace:\n--> [backtrace begin]"),
             std::string::npos)
       << result.output;
}

TEST(ProcessSignals, TheRealWriterReportsUnderTheDumpLocation) {
   ScratchDirectory dir;
   ChildResult result = RunInChild([&] {
      SetPanicDumpLocation("kelcrash", dir.Path().c_str());
      // Only the core limit hook is replaced here; the crash report writer stays the real one, and
      // the child's own limit is left alone.
      GetCrashHandlingPlatform().setCoreLimit = RecordCoreLimit;
      InitProcessSignals();
      raise(SIGSEGV);
   });
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT));
   // Counted by file name prefix in the parent, after the child has ended. The directory is fresh,
   // so a single crash must leave exactly one match.
   int reports = 0;
   for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      reports += entry.path().filename().string().starts_with("kelcrash-") ? 1 : 0;
   }
   EXPECT_EQ(reports, 1);
}

} // namespace
