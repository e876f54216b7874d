// The command runner: pipes and line reads, exit codes, waits and time-outs, asynchronous
// invocations, kills of the child's group, lost statuses, start failures and the launch
// through the host kernel's library.
#include "pelion/posix/SysCommandPosix.h"

#include "pelion/core/SystemFactory.h"
#include "pelion/posix/SysCommandObluserLauncher.h"
#include "pelion/system/test/ReaperTestSupport.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;
using KelTest::ScratchDirectory;

// Every call of an asynchronous invocation's callback.
class CallbackRecord {
public:
   SysCommand::Callback Callback() {
      return [this](SysCommand*, Exception* failure) {
         failures.Add(std::shared_ptr<Exception>(failure != nullptr ? failure->Clone() : nullptr));
      };
   }
   bool WaitForCalls(size_t count) { return failures.WaitFor(count); }
   size_t Calls() { return failures.Size(); }
   // The failure of call `index`; null for success.
   std::shared_ptr<Exception> Failure(size_t index) { return failures.At(index); }

private:
   KelTest::RecordedValues<std::shared_ptr<Exception>> failures;
};

class SysCommandPosixTest : public ReaperTest {
protected:
   static Ref<SysCommand> Runner(const std::string& line) {
      Ref<SysCommand> runner;
      GetSystemFactory()->CreateSysCommand(runner);
      runner->SetCommandLine(line);
      return runner;
   }
   static int32_t ExitCodeOf(SysCommand* runner) {
      int32_t code = -1;
      EXPECT_TRUE(runner->GetExitCode(code)) << runner->GetLastError();
      return code;
   }
};

TEST_F(SysCommandPosixTest, ReadsLinesUntilTheEnd) {
   Ref<SysCommand> runner = Runner("/bin/sh -c 'printf \"one\\ntwo\"'");
   ASSERT_TRUE(runner->Invoke(false)) << runner->GetLastError();
   EXPECT_EQ(runner->ReadLine(SysCommand::kStdout), "one\n");
   EXPECT_EQ(runner->ReadLine(SysCommand::kStdout), "two");
   EXPECT_TRUE(runner->IsEof(SysCommand::kStdout));
   EXPECT_EQ(runner->ReadLine(SysCommand::kStdout), "");
   ASSERT_TRUE(runner->WaitForExit(-1)) << runner->GetLastError();
   EXPECT_EQ(ExitCodeOf(runner.Get()), 0);
}

TEST_F(SysCommandPosixTest, ExitCodes) {
   struct Case {
      const char* line;
      int32_t code;
   };
   const Case cases[] = {
       {"/bin/true", 0},
       {"/bin/sh -c 'exit 3'", 3},
       {"/bin/sh -c 'exit 255'", 255},
       // Ended by a signal.
       {"/bin/sh -c 'kill -KILL $$'", 1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Ref<SysCommand> runner = Runner(c.line);
      int32_t code = -1;
      EXPECT_FALSE(runner->GetExitCode(code));
      EXPECT_EQ(runner->GetLastError(), "Call Invoke() first");
      ASSERT_TRUE(runner->Invoke(false)) << runner->GetLastError();
      EXPECT_FALSE(runner->GetExitCode(code));
      EXPECT_EQ(runner->GetLastError(),
                "Child process currently executing, call WaitForExit() instead");
      ASSERT_TRUE(runner->WaitForExit(-1)) << runner->GetLastError();
      EXPECT_TRUE(runner->HasExited());
      EXPECT_EQ(ExitCodeOf(runner.Get()), c.code);
   }
}

TEST_F(SysCommandPosixTest, RunsAgainOnceIdle) {
   Ref<SysCommand> runner = Runner("/bin/sh -c 'exit 4'");
   ASSERT_TRUE(runner->Invoke(false));
   EXPECT_FALSE(runner->Invoke(false));
   EXPECT_EQ(runner->GetLastError(),
             "Sequence Error  - Invoke() in process or WaitForExit() not called yet");
   ASSERT_TRUE(runner->WaitForExit(-1));
   runner->SetArguments({"-c", "exit 6"});
   ASSERT_TRUE(runner->Invoke(false)) << runner->GetLastError();
   ASSERT_TRUE(runner->WaitForExit(-1));
   EXPECT_EQ(ExitCodeOf(runner.Get()), 6);
}

TEST_F(SysCommandPosixTest, ErrorStreamSeparateOrMerged) {
   const char* line = "/bin/sh -c 'echo out; echo err >&2'";
   Ref<SysCommand> separate = Runner(line);
   ASSERT_TRUE(separate->Invoke(false));
   EXPECT_EQ(separate->ReadLine(SysCommand::kStderr), "err\n");
   EXPECT_EQ(separate->ReadLine(SysCommand::kStdout), "out\n");
   EXPECT_THROW(separate->Read(SysCommand::kCombined, 64, true), InvalidArgumentException);
   ASSERT_TRUE(separate->WaitForExit(-1));

   Ref<SysCommand> merged = Runner(line);
   ASSERT_TRUE(merged->Invoke(true));
   EXPECT_EQ(merged->Read(SysCommand::kCombined, 64, true), "out\nerr\n");
   EXPECT_TRUE(merged->IsEof(SysCommand::kStderr));
   ASSERT_TRUE(merged->WaitForExit(-1));
}

TEST_F(SysCommandPosixTest, ReadRefusesBadArguments) {
   struct Case {
      int32_t streamType;
      int32_t bufsize;
      const char* error;
   };
   const Case cases[] = {
       {0, 8, "invalid argument stream"},
       {4, 8, "invalid argument stream"},
       {1, 0, "invalid argument bufsize"},
       {1, 1073741820, "invalid argument bufsize too big"},
   };
   Ref<SysCommand> runner = Runner("/bin/true");
   for (const Case& c : cases) {
      EXPECT_EQ(runner->Read(c.streamType, c.bufsize, false), "");
      EXPECT_EQ(runner->GetLastError(), c.error);
   }
   EXPECT_EQ(runner->ReadLine(0), "");
   EXPECT_EQ(runner->GetLastError(), "Invalid argument");
   EXPECT_THROW(runner->CloseStream(4), InvalidArgumentException);
   EXPECT_THROW(runner->IsEof(0), InvalidArgumentException);
   EXPECT_FALSE(runner->Write("x"));
   EXPECT_EQ(runner->GetLastError(), "Write() can't be called unless Invoke() returned true");
   EXPECT_FALSE(runner->Kill());
   EXPECT_EQ(runner->GetLastError(), "Kill() can't be called unless Invoke returned true");
   Ref<Stream> stream;
   EXPECT_THROW(runner->GetInputStream(stream), InvalidStateException);
   EXPECT_THROW(runner->GetOutputStream(1, stream), InvalidStateException);
   EXPECT_THROW(runner->GetOutputStream(0, stream), InvalidArgumentException);
}

TEST_F(SysCommandPosixTest, WritesToTheChildsInput) {
   Ref<SysCommand> runner = Runner("/bin/sh -c 'read line; echo \"got $line\"'");
   ASSERT_TRUE(runner->Invoke(false));
   EXPECT_TRUE(runner->Write(""));
   EXPECT_TRUE(runner->Write("hello\n"));
   runner->CloseStream(SysCommand::kStdin);
   EXPECT_EQ(runner->ReadLine(SysCommand::kStdout), "got hello\n");
   ASSERT_TRUE(runner->WaitForExit(-1));
   EXPECT_NE(runner->ToString().find("_bytesRX(10), _bytesTX(6)"), std::string::npos)
       << runner->ToString();
}

TEST_F(SysCommandPosixTest, ZeroTimeoutFailsAtOnceAndKillEndsTheChild) {
   Ref<SysCommand> runner = Runner("/bin/sh -c 'read line'");
   ASSERT_TRUE(runner->Invoke(false));
   EXPECT_FALSE(runner->WaitForExit(0));
   EXPECT_EQ(runner->GetLastError(), "Timeout occured after 0 seconds");
   EXPECT_FALSE(runner->HasExited());
   EXPECT_TRUE(runner->Kill()) << runner->GetLastError();
   EXPECT_EQ(ExitCodeOf(runner.Get()), 1);
}

TEST_F(SysCommandPosixTest, WaitWithoutStartOrReaperIsRefused) {
   Ref<SysCommand> idle = Runner("/bin/true");
   EXPECT_FALSE(idle->WaitForExit(-1));
   EXPECT_EQ(idle->GetLastError().rfind("Invoke() was not called or did not complete, ", 0), 0u);

   Ref<SysCommand> runner = Runner("/bin/sh -c 'read line'");
   ASSERT_TRUE(runner->Invoke(false));
   ReaperMgr::Shutdown();
   EXPECT_FALSE(runner->WaitForExit(-1));
   EXPECT_EQ(runner->GetLastError(), "System Error  - Unexpected shutdown down in reaper, "
                                     "ReaperMgr: no such error");
   // The reaper has dropped it: its destruction kills the child.
   const pid_t child = dynamic_cast<SysCommandPosix*>(runner.Get())->GetPid();
   runner = nullptr;
   EXPECT_EQ(log->Count("Reaper seems to have shut down, killing pid " + std::to_string(child)), 1);
   EXPECT_EQ(waitpid(child, nullptr, 0), child);
}

TEST_F(SysCommandPosixTest, AsyncCompletionRunsOnceWithSuccess) {
   Ref<SysCommand> runner = Runner("/bin/sh -c 'exit 2'");
   CallbackRecord record;
   ASSERT_TRUE(runner->AsyncInvoke(false, -1, record.Callback()));
   ASSERT_TRUE(record.WaitForCalls(1));
   EXPECT_EQ(record.Failure(0), nullptr);
   EXPECT_EQ(ExitCodeOf(runner.Get()), 2);
   EXPECT_EQ(record.Calls(), 1u);
}

TEST_F(SysCommandPosixTest, AsyncOnABusyRunnerFailsOnlyTheSecondCall) {
   Ref<SysCommand> runner = Runner("/bin/sh -c 'read line'");
   CallbackRecord first, second;
   ASSERT_TRUE(runner->AsyncInvoke(false, -1, first.Callback()));
   EXPECT_FALSE(runner->AsyncInvoke(false, -1, second.Callback()));
   ASSERT_TRUE(second.WaitForCalls(1));
   EXPECT_NE(dynamic_cast<InProgressException*>(second.Failure(0).get()), nullptr);
   runner->CloseStream(SysCommand::kStdin);
   ASSERT_TRUE(first.WaitForCalls(1));
   EXPECT_EQ(first.Failure(0), nullptr);
}

TEST_F(SysCommandPosixTest, AsyncTimeoutCallsBackOnceAndLeavesTheChildRunning) {
   Ref<SysCommand> runner = Runner("/bin/sh -c 'read line; exit 0'");
   CallbackRecord record;
   ASSERT_TRUE(runner->AsyncInvoke(false, 20000, record.Callback()));
   ASSERT_TRUE(record.WaitForCalls(1));
   EXPECT_NE(dynamic_cast<TimeoutException*>(record.Failure(0).get()), nullptr);
   EXPECT_EQ(runner->GetLastError(), "AsyncInvoke timed out");
   EXPECT_FALSE(runner->HasExited());
   EXPECT_NE(runner->ToString().find("_invokeCalled(SC_INVK_ASYNC)"), std::string::npos);

   runner->CloseStream(SysCommand::kStdin);
   ASSERT_TRUE(runner->WaitForExit(-1));
   EXPECT_EQ(ExitCodeOf(runner.Get()), 0);
   EXPECT_EQ(record.Calls(), 1u);
}

TEST_F(SysCommandPosixTest, AsyncExitBeforeTheTimeoutCallsBackOnce) {
   Ref<SysCommand> runner = Runner("/bin/true");
   CallbackRecord record;
   ASSERT_TRUE(runner->AsyncInvoke(false, 60000000, record.Callback()));
   ASSERT_TRUE(record.WaitForCalls(1));
   EXPECT_EQ(record.Failure(0), nullptr);
   EXPECT_EQ(ExitCodeOf(runner.Get()), 0);
}

TEST_F(SysCommandPosixTest, NegativeTimeoutIsRefusedBeforeAnythingStarts) {
   Ref<SysCommand> runner = Runner("/bin/true");
   CallbackRecord record;
   EXPECT_THROW(runner->AsyncInvoke(false, -5, record.Callback()), InvalidArgumentException);
   EXPECT_EQ(dynamic_cast<SysCommandPosix*>(runner.Get())->GetPid(), -1);
   EXPECT_TRUE(runner->HasExited());
   // Still usable; the refused call never calls back.
   ASSERT_TRUE(runner->AsyncInvoke(false, -1, record.Callback()));
   ASSERT_TRUE(record.WaitForCalls(1));
   EXPECT_EQ(record.Failure(0), nullptr);
   EXPECT_EQ(record.Calls(), 1u);
}

TEST_F(SysCommandPosixTest, BackgroundProcessesOfTheGroupDieWithTheChild) {
   Ref<SysCommand> runner = Runner("/bin/sh -c '/bin/sleep 60 & echo $!'");
   ASSERT_TRUE(runner->Invoke(false));
   const pid_t background = std::stoi(runner->ReadLine(SysCommand::kStdout));
   ASSERT_TRUE(runner->WaitForExit(-1));
   // Killed: gone, or a zombie until whoever adopted it collects it.
   const auto deadline = std::chrono::steady_clock::now() + kMustHappen;
   bool ended = false;
   while (!ended && std::chrono::steady_clock::now() < deadline) {
      std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
      std::string pidText, name, state;
      ended = !(stat >> pidText >> name >> state) || state == "Z";
      if (!ended) {
         std::this_thread::yield();
      }
   }
   EXPECT_TRUE(ended);
}

TEST_F(SysCommandPosixTest, LostStatusIsAFailureNotACleanExit) {
   Ref<SysCommandPosix> runner = new SysCommandPosix();
   runner->SetCommandLine("/bin/sh -c 'read line'");
   CallbackRecord record;
   ASSERT_TRUE(runner->AsyncInvoke(false, -1, record.Callback()));
   runner->SetExitFailure(SystemException(ECHILD, "waitpid(pid = 1) failed"));
   ASSERT_TRUE(record.WaitForCalls(1));
   auto* failure = dynamic_cast<SystemException*>(record.Failure(0).get());
   ASSERT_NE(failure, nullptr);
   EXPECT_EQ(failure->GetErrorNumber(), ECHILD);
   EXPECT_FALSE(runner->WaitForExit(-1));
   EXPECT_EQ(runner->GetLastError(), "Exit status lost: waitpid(pid = 1) failed");
   int32_t code = -1;
   EXPECT_FALSE(runner->GetExitCode(code));
   EXPECT_EQ(code, -1);
   runner->CloseStream(SysCommand::kStdin);
}

TEST_F(SysCommandPosixTest, StartFailuresKeepTheRunnerUsable) {
   ScratchDirectory scratch;
   const std::string notADirectory = scratch.Path() + "/file";
   std::ofstream(notADirectory) << "x";
   struct Case {
      const char* command;
      std::string directory;
      std::string error;
   };
   const Case cases[] = {
       {"/nonexistent/program", "", "Command must exist/be executable : /nonexistent/program"},
       {"", "", "Command must exist/be executable : "},
       {"/bin/true", notADirectory, "Unable to find working directory : " + notADirectory},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      Ref<SysCommand> runner = Runner(c.command);
      runner->SetWorkingDirectory(c.directory);
      EXPECT_FALSE(runner->Invoke(false));
      EXPECT_EQ(runner->GetLastError(), c.error);
      CallbackRecord record;
      EXPECT_FALSE(runner->AsyncInvoke(false, -1, record.Callback()));
      ASSERT_TRUE(record.WaitForCalls(1));
      EXPECT_NE(dynamic_cast<FileIOException*>(record.Failure(0).get()), nullptr);

      runner->SetCommand("/bin/sh");
      runner->SetArguments({"-c", "pwd"});
      runner->SetWorkingDirectory(scratch.Path());
      ASSERT_TRUE(runner->Invoke(false)) << runner->GetLastError();
      EXPECT_EQ(runner->ReadLine(SysCommand::kStdout), scratch.Path() + "\n");
      EXPECT_TRUE(runner->WaitForExit(-1));
   }
}

TEST_F(SysCommandPosixTest, CommandOfTheMaximumLengthIsRefused) {
   Ref<SysCommand> runner = Runner("/bin/true");
   EXPECT_THROW(runner->SetCommand(std::string(4096, 'x')), InvalidArgumentException);
   EXPECT_EQ(runner->GetLastError(), "command must be less than 4096 characters");
   EXPECT_EQ(runner->GetCommand(), "/bin/true");
   runner->SetCommand(std::string(4095, 'x'));
}

TEST_F(SysCommandPosixTest, ChildFailureBeforeTheExecIsReportedByTheParent) {
   ScratchDirectory scratch;
   const std::string notAProgram = scratch.Path() + "/notAProgram";
   std::ofstream(notAProgram) << std::string(8, '\x7f');
   ASSERT_EQ(chmod(notAProgram.c_str(), 0755), 0);
   Ref<SysCommand> runner = Runner(notAProgram);
   ASSERT_TRUE(runner->Invoke(false));
   ASSERT_TRUE(runner->WaitForExit(-1));
   EXPECT_EQ(ExitCodeOf(runner.Get()), 127);
   EXPECT_EQ(log->Count("execve(" + notAProgram + ") failed " + std::to_string(ENOEXEC)), 1);
}

TEST_F(SysCommandPosixTest, FactoryFillsTheRunnerFromARecord) {
   SysCommandSpec spec;
   spec.command = "/bin/sh";
   spec.arguments = {"-c", "echo \"$GREETING\"; pwd"};
   spec.environment = {"GREETING=hi there"};
   spec.workingDirectory = "/";
   Ref<SysCommand> runner;
   GetSystemFactory()->CreateSysCommand(spec, runner);
   EXPECT_EQ(runner->GetCommand(), spec.command);
   EXPECT_EQ(runner->GetArguments(), spec.arguments);
   EXPECT_EQ(runner->GetEnvironment(), spec.environment);
   EXPECT_EQ(runner->GetWorkingDirectory(), "/");
   ASSERT_TRUE(runner->Invoke(false));
   EXPECT_EQ(runner->ReadLine(SysCommand::kStdout), "hi there\n");
   EXPECT_EQ(runner->ReadLine(SysCommand::kStdout), "/\n");
   EXPECT_TRUE(runner->WaitForExit(-1));
}

// The launch path of the hypervisor kernel, against a stand-in of its library.
class SysCommandObluserTest : public SysCommandPosixTest {
protected:
   static Ref<SysCommand> RunnerThrough(const std::string& library, const std::string& line) {
      Ref<SysCommand> runner = new SysCommandPosix(new SysCommandObluserLauncher(library));
      runner->SetCommandLine(line);
      return runner;
   }
};

TEST_F(SysCommandObluserTest, RunsTheChildThroughTheLibrary) {
   Ref<SysCommand> runner =
       RunnerThrough(KEL_TEST_OBLUSER_PATH, "/bin/sh -c 'pwd; echo err >&2; exit 9'");
   runner->SetWorkingDirectory("/");
   ASSERT_TRUE(runner->Invoke(false)) << runner->GetLastError();
   EXPECT_EQ(runner->ReadLine(SysCommand::kStdout), "/\n");
   EXPECT_EQ(runner->ReadLine(SysCommand::kStderr), "err\n");
   ASSERT_TRUE(runner->WaitForExit(-1));
   EXPECT_EQ(ExitCodeOf(runner.Get()), 9);
   EXPECT_EQ(log->Count("ForkExec(/bin/sh) "), 1);
}

TEST_F(SysCommandObluserTest, LibraryStatusBecomesTheProcessCreationError) {
   ScratchDirectory scratch;
   const std::string notAProgram = scratch.Path() + "/notAProgram";
   std::ofstream(notAProgram) << std::string(8, '\x7f');
   ASSERT_EQ(chmod(notAProgram.c_str(), 0755), 0);
   Ref<SysCommand> runner = RunnerThrough(KEL_TEST_OBLUSER_PATH, notAProgram);
   EXPECT_FALSE(runner->Invoke(false));
   EXPECT_EQ(runner->GetLastError(),
             "Resource error - Process Creation - Error: ObluserCompat_ForkExec - Error " +
                 std::string(strerror(ENOEXEC)));
   // A failed creation disables the runner.
   EXPECT_FALSE(runner->Invoke(false));
   EXPECT_EQ(runner->GetLastError(),
             "Initialization Error  - Resource issues during object construction");
}

TEST_F(SysCommandObluserTest, MissingOrIncompleteLibrary) {
   struct Case {
      const char* library;
      const char* error;
   };
   const Case cases[] = {
       {"/nonexistent/libobluser.so.0", "Failed to load obluser"},
       {"libm.so.6", "Failed to resolve obluser symbols"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.library);
      // Asynchronously the runner stays usable ...
      Ref<SysCommand> async = RunnerThrough(c.library, "/bin/true");
      for (int attempt = 0; attempt < 2; ++attempt) {
         CallbackRecord record;
         EXPECT_FALSE(async->AsyncInvoke(false, -1, record.Callback()));
         ASSERT_TRUE(record.WaitForCalls(1));
         ASSERT_NE(record.Failure(0), nullptr);
         EXPECT_STREQ(record.Failure(0)->what(), c.error);
      }
      // ... but not after Invoke.
      Ref<SysCommand> sync = RunnerThrough(c.library, "/bin/true");
      EXPECT_FALSE(sync->Invoke(false));
      EXPECT_EQ(sync->GetLastError(), c.error);
      EXPECT_FALSE(sync->Invoke(false));
      EXPECT_EQ(sync->GetLastError(),
                "Initialization Error  - Resource issues during object construction");
   }
   EXPECT_EQ(log->Count("obluser isn't usable: "), 3);
   EXPECT_EQ(log->Count("Error getting symbols from libobluser: "), 3);
}

TEST(SysCommandObluserLauncher, WorkingDirectoryThatDoesNotOpenIsAFileError) {
   Ref<SysCommandLauncher> launcher = new SysCommandObluserLauncher(KEL_TEST_OBLUSER_PATH);
   SysCommandLaunch launch;
   launch.command = "/bin/true";
   launch.workingDirectory = "/nonexistent/directory";
   std::string error;
   try {
      launcher->Launch(launch, error);
      ADD_FAILURE() << "launched";
   } catch (const FileIOException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Failed to open working directory - Error: " + std::string(strerror(ENOENT)) +
                    " : /nonexistent/directory");
   }
}

} // namespace
