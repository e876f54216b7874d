// The child reaper: raw statuses, stopped children, kills, duplicate pids, children that
// are not ours, and the dump line.
#include "pelion/system/ReaperMgr.h"

#include "pelion/system/test/ReaperTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;

using ReaperMgrTest = ReaperTest;

TEST_F(ReaperMgrTest, DeliversTheRawStatusOfAnExitedChild) {
   const pid_t pid = ForkChild(3, [] {});
   ASSERT_GT(pid, 0);
   Ref<RecordingRunner> runner = new RecordingRunner(pid);
   ReaperMgr::AddCommand(runner.Get());
   ASSERT_TRUE(runner->WaitForDelivery());
   ASSERT_EQ(runner->Statuses().size(), 1u);
   const int status = runner->Statuses().front();
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
   EXPECT_EQ(runner->FailureCount(), 0u);
   // Delivered once: the entry is gone, so a kill through the reaper finds nothing.
   EXPECT_FALSE(ReaperMgr::KillCommand(runner.Get()));
}

TEST_F(ReaperMgrTest, StoppedChildIsKilledWithItsGroupAndReportedLater) {
   const pid_t pid = ForkChild(0, [] { raise(SIGSTOP); });
   ASSERT_GT(pid, 0);
   Ref<RecordingRunner> runner = new RecordingRunner(pid);
   ReaperMgr::AddCommand(runner.Get());
   ASSERT_TRUE(runner->WaitForDelivery());
   ASSERT_EQ(runner->Statuses().size(), 1u);
   const int status = runner->Statuses().front();
   EXPECT_TRUE(WIFSIGNALED(status)) << status;
}

TEST_F(ReaperMgrTest, KillOfAGroupThatIsGoneIsFalseWithoutALogLine) {
   const pid_t pid = ForkChild(0, [] {});
   ASSERT_GT(pid, 0);
   ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
   EXPECT_FALSE(ReaperMgr::KillProcessGroup(pid));
   EXPECT_EQ(log->Count("killpg("), 0);
}

TEST_F(ReaperMgrTest, KillCommandKillsOnlyTheRegisteredRunnersGroup) {
   int release = -1;
   const pid_t pid = ForkGatedChild(0, release);
   ASSERT_GT(pid, 0);
   Ref<RecordingRunner> registered = new RecordingRunner(pid);
   Ref<RecordingRunner> stranger = new RecordingRunner(pid);
   ReaperMgr::AddCommand(registered.Get());
   EXPECT_FALSE(ReaperMgr::KillCommand(stranger.Get()));
   EXPECT_TRUE(ReaperMgr::KillCommand(registered.Get()));
   ASSERT_TRUE(registered->WaitForDelivery());
   EXPECT_TRUE(WIFSIGNALED(registered->Statuses().front()));
   close(release);
}

TEST_F(ReaperMgrTest, DuplicatePidFailsTheOlderRunnerAndReportsToTheNewer) {
   int release = -1;
   const pid_t pid = ForkGatedChild(5, release);
   ASSERT_GT(pid, 0);
   Ref<RecordingRunner> older = new RecordingRunner(pid);
   Ref<RecordingRunner> newer = new RecordingRunner(pid);
   ReaperMgr::AddCommand(older.Get());
   ReaperMgr::AddCommand(newer.Get());
   // The older runner learns at once that it will never get a status.
   ASSERT_EQ(older->FailureCount(), 1u);
   EXPECT_NE(std::string(older->FirstFailure()->what()).find("Reaper had to discard pid"),
             std::string::npos);
   EXPECT_EQ(log->Count("Reaper had to discard pid " + std::to_string(pid) +
                        ", process exit code may be wrong/missing"),
             1);

   close(release);
   ASSERT_TRUE(newer->WaitForDelivery());
   ASSERT_EQ(newer->Statuses().size(), 1u);
   EXPECT_EQ(WEXITSTATUS(newer->Statuses().front()), 5);
   EXPECT_TRUE(older->Statuses().empty());
}

TEST_F(ReaperMgrTest, ChildThatIsNotOursIsAFailureNotACleanExit) {
   const pid_t pid = ForkChild(0, [] {});
   ASSERT_GT(pid, 0);
   // Someone else collects it first.
   ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
   Ref<RecordingRunner> runner = new RecordingRunner(pid);
   ReaperMgr::AddCommand(runner.Get());
   ASSERT_TRUE(runner->WaitForDelivery());
   EXPECT_TRUE(runner->Statuses().empty());
   ASSERT_EQ(runner->FailureCount(), 1u);
   auto* failure = dynamic_cast<SystemException*>(runner->FirstFailure().get());
   ASSERT_NE(failure, nullptr);
   EXPECT_EQ(failure->GetErrorNumber(), ECHILD);
   EXPECT_EQ(log->Count("UpdateCmdObject: waitpid(pid = " + std::to_string(pid) + ") failed " +
                        std::to_string(ECHILD)),
             1);
}

TEST_F(ReaperMgrTest, StopsAndStartsAgain) {
   EXPECT_FALSE(ReaperMgr::IsReaperStopped());
   ReaperMgr::Shutdown();
   EXPECT_TRUE(ReaperMgr::IsReaperStopped());
   EXPECT_EQ(ReaperMgr::GetReaperError(), "ReaperMgr: no such error");
   ASSERT_TRUE(ReaperMgr::Init());
   EXPECT_FALSE(ReaperMgr::IsReaperStopped());
   const pid_t pid = ForkChild(0, [] {});
   Ref<RecordingRunner> runner = new RecordingRunner(pid);
   ReaperMgr::AddCommand(runner.Get());
   EXPECT_TRUE(runner->WaitForDelivery());
}

TEST(ReaperMgrDump, CountersOfAFreshProcessAreZero) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // A fresh copy of the program, so that no other test has counted anything yet.
   EXPECT_EXIT(
       {
          const bool fresh =
              ReaperMgr::Dump() ==
              "CLASS: ReaperMgr {_runReaper(false), waits(0), reaps(0), sleeps(0), forks(0), "
              "reapFailed(0), writeFailures(0), badValues(0), readFailures(0)}";
          std::exit(fresh ? 0 : 1);
       },
       testing::ExitedWithCode(0), "");
}

TEST_F(ReaperMgrTest, DumpCountsTheWork) {
   const pid_t pid = ForkChild(0, [] {});
   Ref<RecordingRunner> runner = new RecordingRunner(pid);
   ReaperMgr::CountFork();
   ReaperMgr::AddCommand(runner.Get());
   ASSERT_TRUE(runner->WaitForDelivery());
   const std::regex line("CLASS: ReaperMgr \\{_runReaper\\(true\\), waits\\([1-9][0-9]*\\), "
                         "reaps\\([1-9][0-9]*\\), sleeps\\([1-9][0-9]*\\), forks\\([1-9][0-9]*\\), "
                         "reapFailed\\([0-9]+\\), writeFailures\\(0\\), badValues\\(0\\), "
                         "readFailures\\(0\\)\\}");
   EXPECT_TRUE(std::regex_match(ReaperMgr::Dump(), line)) << ReaperMgr::Dump();
}

} // namespace
