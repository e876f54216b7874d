// What a reader of the process list may rely on: a started VM's record is made before the list
// names it, and a dead VM's before the list drops it.
#include "tools/kovd-standin/VmProcesses.h"
#include "testsupport/ScratchDirectory.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace {

bool Lists(const std::string& list, const std::string& cfgPath) {
   return KelTest::ReadFile(list).find(" " + cfgPath + "\n") != std::string::npos;
}

TEST(VmProcessesTest, RecordsComeBeforeTheListShowsAStartOrADeath) {
   KelTest::ScratchDirectory scratch;
   const std::string list = scratch / "vm-processes";
   std::atomic<int> exitsSeenListed{0};
   std::atomic<int> exits{0};
   KovdStandin::VmProcesses processes(list, [&](const std::string&) {
      exitsSeenListed += Lists(list, "/ds/vm1.cfg") ? 1 : 0;
      ++exits;
   });

   bool listedAtStart = true;
   const pid_t pid =
       processes.Start("vm-1", "/ds/vm1.cfg", [&] { listedAtStart = Lists(list, "/ds/vm1.cfg"); });
   EXPECT_FALSE(listedAtStart);
   EXPECT_TRUE(Lists(list, "/ds/vm1.cfg"));

   ASSERT_EQ(kill(pid, SIGKILL), 0);
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   while (exits == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   ASSERT_EQ(exits, 1);
   EXPECT_EQ(exitsSeenListed, 1);
   for (int i = 0; i < 2000 && Lists(list, "/ds/vm1.cfg"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   EXPECT_FALSE(Lists(list, "/ds/vm1.cfg"));
}

} // namespace
