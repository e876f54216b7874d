// SIGTERM at many moments of the agent's life, from the first steps of its start to its steady
// state, while its threads log: it always ends with status 0, at once.
#include "AgentTest.h"

#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace KelDaemonTest {

namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 50;
// The moments, measured from the installation of the SIGTERM handler (before it the signal's
// default action applies), are spread evenly on a logarithmic scale over this range, so that
// about half fall into the start and half into the running agent: about 15 s in all.
constexpr double kEarliestMs = 1;
constexpr double kLatestMs = 2000;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's exit waits a second (atexit_sleep_ms) with the other threads running, and
// its shadow memory makes the rest several times slower: 3 s ran out beside CI's other tests.
// The normal build holds the agent to the 2 s.
constexpr auto kSigtermExit = 10s;
#else
constexpr auto kSigtermExit = 2s;
#endif

// Whether `pid` runs the kel program and catches SIGTERM.
bool CatchesSigterm(pid_t pid) {
   std::error_code failed;
   if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", failed) !=
       std::filesystem::path(KEL_PROGRAM_PATH)) {
      return false;
   }
   std::ifstream status("/proc/" + std::to_string(pid) + "/status");
   std::string line;
   while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0) {
         const uint64_t caught = std::stoull(line.substr(sizeof "SigCgt:" - 1), nullptr, 16);
         return (caught >> (SIGTERM - 1) & 1) != 0;
      }
   }
   return false;
}

using KelSigtermTest = AgentTest;

TEST_F(KelSigtermTest, EndsWithZeroAtOnceWheneverItComes) {
   // Trivia: the pool's threads log as they start and take work.
   KelTest::WriteFile(ConfigFile(), AgentConfig("<log><level>trivia</level></log>"));
   StartNamespace();
   StartHostAgent();
   for (int run = 0; run < kRuns; ++run) {
      const auto moment = std::chrono::duration<double, std::milli>(
          kEarliestMs * std::pow(kLatestMs / kEarliestMs, double(run) / (kRuns - 1)));
      SCOPED_TRACE("SIGTERM " + std::to_string(moment.count()) + " ms after the handler");
      std::unique_ptr<ChildProgram> agent = StartAgent();
      ASSERT_TRUE(KelTest::WaitUntil([&] { return CatchesSigterm(agent->Pid()); }))
          << agent->Out() << agent->Err();
      std::this_thread::sleep_for(moment);
      agent->Signal(SIGTERM);
      ASSERT_TRUE(
          agent->WaitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(kSigtermExit)))
          << "no end within " << kSigtermExit.count() << " s";
      ASSERT_TRUE(agent->ExitedWith(0)) << "wait status " << agent->Status()
                                        << (WCOREDUMP(agent->Status()) ? " (core)" : "") << "\n"
                                        << agent->Out() << agent->Err();
   }
}

} // namespace
} // namespace KelDaemonTest
