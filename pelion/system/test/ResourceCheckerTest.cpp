// Tests of the memory and handle checkers: scheduling, limits, texts and the panic.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "pelion/system/HandleChecker.h"
#include "pelion/system/MemoryChecker.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/test/LogToStandardError.h"
#include "pelion/system/test/PoolTestSupport.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/Waits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using KelTest::RunInChild;
using KelTest::WaitUntil;
using Testing::LogToStandardError;

class ResourceCheckerTest : public Testing::AsioPoolTest {};

TEST_F(ResourceCheckerTest, StartWithoutIntervalOrLimitLogsAndSchedulesNothing) {
   StartPool();
   struct Case {
      int32_t interval, soft, hard;
      const char* line;
   };
   const Case cases[] = {
       {0, 1, 1, "Check resources every 0 secs, soft limit 1, hard limit 1."},
       {5, 0, 0, "Check resources every 5 secs, soft limit 0, hard limit 0."},
       {5, -1, -7, "Check resources every 5 secs, soft limit -1, hard limit -7."},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Ref<MemoryChecker> checker(new MemoryChecker());
      checker->Configure(c.interval, c.soft, c.hard, 0);
      checker->Start();
      EXPECT_EQ(log->Count(c.line), 1);
      // Stop speaks only when a check was scheduled.
      checker->Stop();
      EXPECT_EQ(log->Count("Resource checker stopped."), 0);
   }
}

TEST_F(ResourceCheckerTest, ChecksEveryIntervalWarnsAboveTheSoftLimitAndStopsOnce) {
   StartPool();
   Ref<MemoryChecker> checker(new MemoryChecker());
   checker->Configure(1, 1, 0, 0);
   checker->Start();
   // A second warning shows that each check schedules the next.
   ASSERT_TRUE(WaitUntil([&] { return log->Count(" exceeds soft limit 1.") >= 2; },
                         std::chrono::seconds(10)));
   EXPECT_EQ(log->Count("Current value "), log->Count(" exceeds soft limit 1."));
   checker->Stop();
   checker->Stop();
   EXPECT_EQ(log->Count("Resource checker stopped."), 1);
}

TEST_F(ResourceCheckerTest, SoftLimitZeroLogsTheUsageInstead) {
   StartPool();
   Service::Logger* root = Service::GetDefaultLogger();
   const int32_t saved = root->level;
   // The checker's logger takes its parent's level when it is made.
   root->level = Service::kLogTrivia;
   Ref<MemoryChecker> checker(new MemoryChecker());
   root->level = saved;
   checker->Configure(1, 0, INT_MAX, 0);
   checker->Start();
   EXPECT_TRUE(log->WaitFor(". Hardlimit 2147483647"));
   EXPECT_EQ(log->Count("Current usage is "), log->Count(". Hardlimit 2147483647"));
   EXPECT_EQ(log->Count(" exceeds "), 0);
   checker->Stop();
}

TEST_F(ResourceCheckerTest, StartOffAPoolThreadIsTheWrongThread) {
   Ref<HandleChecker> checker(new HandleChecker());
   checker->Configure(1, 1, 1, 0);
   EXPECT_THROW(checker->Start(), WrongThreadException);
}

TEST(MemoryChecker, CountsResidentKibNotAddressSpace) {
   Ref<MemoryChecker> checker(new MemoryChecker());
   int32_t value = checker->GetCurrentValue();
   // The kernel's other account of the same: pages of address space and resident pages.
   long sizePages = 0, residentPages = 0;
   FILE* statm = fopen("/proc/self/statm", "r");
   ASSERT_NE(statm, nullptr);
   ASSERT_EQ(fscanf(statm, "%ld %ld", &sizePages, &residentPages), 2);
   fclose(statm);
   const long kibPerPage = sysconf(_SC_PAGESIZE) / 1024;
   EXPECT_NEAR(value, residentPages * kibPerPage, 2048);
   EXPECT_LT(value, sizePages * kibPerPage);
}

TEST(ResourceChecker, HardLimitPanicsAfterLoggingTheError) {
   auto result = RunInChild([] {
      LogToStandardError();
      Ref<ThreadControlPosix> control(new ThreadControlPosix());
      Ref<ThreadPoolAsio> pool;
      ThreadPoolAsio::Create(nullptr, control.Get(), pool);
      pool->EnlistThread();
      Ref<MemoryChecker> checker(new MemoryChecker());
      checker->Configure(1, 0, 100, 0);
      checker->Start();
      // The first check ends the process.
      for (;;) {
         pause();
      }
   });
   ASSERT_TRUE(result.finished) << result.output;
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT)) << result.output;
   EXPECT_NE(result.output.find(" exceeds hard limit 100. Shutting down process."),
             std::string::npos)
       << result.output;
   EXPECT_NE(result.output.find("Memory exceeds hard limit. Panic"), std::string::npos)
       << result.output;
}

TEST(ResourceChecker, SystemLimitIsSetOnceOrItsFailureLogged) {
   struct Case {
      const char* name;
      bool memory;
      int32_t limit;
      bool sets;
   };
   const Case cases[] = {
       {"descriptors", false, 4096, true},
       {"address space", true, INT_MAX, true},
       // Beyond the kernel's ceiling of open descriptors, even for a privileged process.
       {"descriptors beyond the ceiling", false, INT_MAX, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto result = RunInChild([&] {
         LogToStandardError();
         Ref<ResourceChecker> checker;
         if (c.memory) {
            checker = new MemoryChecker();
         } else {
            checker = new HandleChecker();
         }
         checker->Configure(0, 0, 0, c.limit);
         struct rlimit now = {};
         getrlimit(c.memory ? RLIMIT_AS : RLIMIT_NOFILE, &now);
         bool set = now.rlim_cur == static_cast<rlim_t>(c.limit) &&
                    now.rlim_max == static_cast<rlim_t>(c.limit);
         _exit(set == c.sets ? 0 : 1);
      });
      EXPECT_TRUE(result.ExitedWith(0)) << result.output;
      const std::string limit = std::to_string(c.limit);
      EXPECT_NE(result.output.find("Setting system limit of " + limit), std::string::npos);
      const std::string outcome =
          c.sets ? "Set system limit to " + limit
                 : "Failed to set system limit to " + limit + ", reason: " + strerror(EPERM);
      EXPECT_NE(result.output.find(outcome), std::string::npos) << result.output;
   }
}

} // namespace
