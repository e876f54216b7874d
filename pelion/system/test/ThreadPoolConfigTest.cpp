// Tests of the thread-pool settings: pool choice, stack sizes, limits and the fair pool's keys.
#include <gtest/gtest.h>

#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Logger.h"
#include "pelion/system/ThreadPoolConfig.h"
#include "pelion/system/ThreadPoolFairConfig.h"
#include "pelion/system/test/PoolTestSupport.h"

#include <functional>
#include <string>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using Service::Config;

// Checks how raw settings become pool settings by calling the reading and checking functions
// directly, without starting a pool. The fixture supplies an empty scratch view and a logger whose
// output is captured, so a test can compare both the values and the warnings. Most of the rules
// sit in tables, where a row gives the input, the expected result and the expected message, with
// null for none.
class ThreadPoolConfigTest : public testing::Test {
protected:
   ThreadPoolConfigTest() {
      Service::CreateScratchConfig(config);
      config->GetView("pelion/threadPool", settings);
      Service::CreateLogger(Service::GetDefaultLogger(), "ThreadPoolConfigTest", logger);
   }

   KelTest::DefaultLogCapture log;
   Ref<Config> config;
   Ref<Config::View> settings;
   Ref<Service::Logger> logger;
};

TEST_F(ThreadPoolConfigTest, TheFairPoolIsChosenUnlessSwitchedOff) {
   // No view at all and a view without the key both give the default, so only an explicit false
   // switches the fair pool off.
   EXPECT_TRUE(ReadFairThreadPoolSetting(nullptr));
   EXPECT_TRUE(ReadFairThreadPoolSetting(settings.Get()));
   settings->SetBool("fairThreadPool", false);
   EXPECT_FALSE(ReadFairThreadPoolSetting(settings.Get()));
}

TEST_F(ThreadPoolConfigTest, StackSizesAreClampedWithAWarning) {
   // The caller supplies the wording for values that are too small: %1 becomes the value and %2
   // the minimum, as in the rows for 1 and -5.
   const char* const kSmaller = "Stack size value %1 smaller than minStackSize %2, Set to min";
   struct Case {
      int64_t value;
      int64_t want;
      const char* warning;
   };
   // Zero stands for the default of 256 and is not raised to the minimum. Both bounds are
   // inclusive, so 32 and 2048 pass unchanged and without a warning.
   const Case cases[] = {
       {0, 256, nullptr},
       {32, 32, nullptr},
       {2048, 2048, nullptr},
       {1, 32, "Stack size value 1 smaller than minStackSize 32, Set to min"},
       {-5, 32, "Stack size value -5 smaller than minStackSize 32, Set to min"},
       {4096, 2048, "Stack size value 4096 bigger than maxStackSize 2048, Set to max"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      // The capture keeps the lines of earlier rows, so a quiet row is checked against the count
      // before its call.
      int before = log.Count("Stack size value");
      EXPECT_EQ(ClampStackSizeKb(c.value, logger.Get(), kSmaller), c.want);
      if (c.warning == nullptr) {
         EXPECT_EQ(log.Count("Stack size value"), before);
      } else {
         // Each expected warning contains its own value, so it may occur just once in the whole
         // test.
         EXPECT_EQ(log.Count(c.warning), 1);
      }
   }
}

TEST(ThreadPoolLimits, NeitherMaximumShrinksAndNoMinimumPassesItsMaximum) {
   // The order is TaskMin, TaskMax, IoMin, IoMax. Each row is judged against these values, which
   // stay the same because ValidateLimits is only asked to check.
   const ThreadPool::Limits current{2, 10, 2, 200};
   struct Case {
      ThreadPool::Limits requested;
      const char* error;
   };
   // A maximum may stay or grow, a minimum may drop to 0, and a minimum may equal its maximum, as
   // IoMin 200 with IoMax 200 shows.
   const Case cases[] = {
       {{2, 9, 2, 200}, "Invalid argument : Reducing TaskMax from 10 to 9 is not supported."},
       {{11, 10, 2, 200}, "Invalid argument : TaskMin 11 is greater than TaskMax 10"},
       {{2, 10, 2, 199}, "Invalid argument : Reducing IoMax from 200 to 199 is not supported."},
       {{2, 10, 201, 200}, "Invalid argument : IoMin 201 is greater than IoMax 200"},
       // Both rules of the task bounds break: the first one is reported.
       {{20, 9, 2, 200}, "Invalid argument : Reducing TaskMax from 10 to 9 is not supported."},
       {{0, 10, 2, 200}, nullptr},
       {{2, 138, 200, 200}, nullptr},
       {{2, 10, 0, 200}, nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.error == nullptr ? "accepted" : c.error);
      if (c.error == nullptr) {
         EXPECT_NO_THROW(ValidateLimits(current, c.requested));
         continue;
      }
      try {
         ValidateLimits(current, c.requested);
         ADD_FAILURE() << "accepted";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), c.error);
      }
   }
}

TEST_F(ThreadPoolConfigTest, FairPoolDefaults) {
   ThreadPoolFairConfig read;
   // A null view is allowed and gives the same kind of result as a view with no keys.
   ReadThreadPoolFairConfig(nullptr, logger.Get(), read);
   EXPECT_EQ(read.ioThreads, 2);
   EXPECT_EQ(read.limits.TaskMin, 2);
   EXPECT_EQ(read.limits.TaskMax, 10);
   EXPECT_EQ(read.limits.IoMin, 2);
   EXPECT_EQ(read.limits.IoMax, 2);
   // With neither thread count set, both come from the task limits at ratio 9: TaskMin 2 gives 4
   // workers and TaskMax 10 gives 13.
   EXPECT_EQ(read.minThreads, 4);
   EXPECT_EQ(read.maxThreads, 13);
   EXPECT_EQ(read.reservationRatio, 9);
   EXPECT_EQ(read.stackSizeKb, 256);
   EXPECT_EQ(read.threadNamePrefix, "");
   EXPECT_FALSE(read.catchWorkItemExceptions);
   EXPECT_FALSE(read.initSingleThreaded);
   EXPECT_EQ(log.Count("Catch work item exceptions disabled."), 1);
   EXPECT_EQ(log.Count("Initial min threads"), 0);
}

TEST_F(ThreadPoolConfigTest, FairPoolKeys) {
   struct Case {
      const char* name;
      std::function<void(Config::View&)> set;
      std::function<void(const ThreadPoolFairConfig&)> check;
      // Text that must be logged exactly once more than before the read. Null skips the log check
      // and does not demand silence.
      const char* logged;
   };
   const Case cases[] = {
       {"minThreads derives TaskMin", [](Config::View& v) { v.SetInt("minThreads", 2); },
        [](const ThreadPoolFairConfig& r) {
           // The given thread count is kept and the task minimum follows from it. Two workers
           // leave 0 task threads, where the default 4 leave 2.
           EXPECT_EQ(r.minThreads, 2);
           EXPECT_EQ(r.limits.TaskMin, 0);
        },
        nullptr},
       {"maxThreads derives TaskMax", [](Config::View& v) { v.SetInt("maxThreads", 13); },
        [](const ThreadPoolFairConfig& r) { EXPECT_EQ(r.limits.TaskMax, 10); }, nullptr},
       {"maxThreads below minThreads is only logged",
        [](Config::View& v) { v.SetInt("maxThreads", 2); },
        [](const ThreadPoolFairConfig& r) {
           // TaskMax bottoms out at 0, while the contradictory thread counts, 4 and 2, are both
           // kept as they are.
           EXPECT_EQ(r.limits.TaskMax, 0);
           EXPECT_EQ(r.minThreads, 4);
           EXPECT_EQ(r.maxThreads, 2);
        },
        "Initial min threads (4) is greater than max threads (2)"},
       {"TaskMax derives maxThreads", [](Config::View& v) { v.SetInt("TaskMax", 138); },
        [](const ThreadPoolFairConfig& r) { EXPECT_EQ(r.maxThreads, 153); }, nullptr},
       {"thread counts win over task counts",
        [](Config::View& v) {
           // Eight workers at ratio 9 carry 5 task threads, so the 100 set below has no effect.
           v.SetInt("minThreads", 8);
           v.SetInt("TaskMin", 100);
        },
        [](const ThreadPoolFairConfig& r) { EXPECT_EQ(r.limits.TaskMin, 5); }, nullptr},
       {"the ratio enters both derivations",
        [](Config::View& v) {
           // At ratio 1 more workers are held back: TaskMin 4 needs 8 workers, and 11 workers
           // carry 6 task threads. At ratio 9, 8 workers already carry 5.
           v.SetInt("reservationRatio", 1);
           v.SetInt("TaskMin", 4);
           v.SetInt("maxThreads", 11);
        },
        [](const ThreadPoolFairConfig& r) {
           EXPECT_EQ(r.minThreads, 8);
           EXPECT_EQ(r.limits.TaskMax, 6);
        },
        nullptr},
       {"a ratio that would divide by zero is replaced",
        [](Config::View& v) { v.SetInt("reservationRatio", -1); },
        [](const ThreadPoolFairConfig& r) {
           // The replacement happens before the derivation, so TaskMin 2 still gives the usual 4
           // workers.
           EXPECT_EQ(r.reservationRatio, 9);
           EXPECT_EQ(r.minThreads, 4);
        },
        "Invalid reservationRatio -1, using 9"},
       {"ioThreads bound the I/O side", [](Config::View& v) { v.SetInt("ioThreads", 5); },
        [](const ThreadPoolFairConfig& r) {
           // One key sets the thread count and both I/O limits, so the I/O side has a fixed size.
           EXPECT_EQ(r.ioThreads, 5);
           EXPECT_EQ(r.limits.IoMin, 5);
           EXPECT_EQ(r.limits.IoMax, 5);
        },
        nullptr},
       {"a prefix gets a dash", [](Config::View& v) { v.SetString("threadNamePrefix", "abc"); },
        [](const ThreadPoolFairConfig& r) { EXPECT_EQ(r.threadNamePrefix, "abc-"); }, nullptr},
       {"the fair pool's own stack warning",
        [](Config::View& v) { v.SetInt64("ThreadStackSizeKb", -5); },
        [](const ThreadPoolFairConfig& r) { EXPECT_EQ(r.stackSizeKb, 32); },
        "Stack size value -5 smallerr than minStackSize 32, Set to min"},
       {"catching announced", [](Config::View& v) { v.SetBool("catchWorkItemExceptions", true); },
        [](const ThreadPoolFairConfig& r) { EXPECT_TRUE(r.catchWorkItemExceptions); },
        "Catch work item exceptions enabled."},
       {"single-threaded start", [](Config::View& v) { v.SetBool("initSingleThreaded", true); },
        [](const ThreadPoolFairConfig& r) { EXPECT_TRUE(r.initSingleThreaded); }, nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A new config for each row keeps the keys of one row from leaking into the next.
      Ref<Config> fresh;
      Service::CreateScratchConfig(fresh);
      Ref<Config::View> view;
      fresh->GetView("pelion/threadPool", view);
      c.set(*view);
      // Taken before the read because all rows share one capture.
      int before = c.logged == nullptr ? 0 : log.Count(c.logged);
      ThreadPoolFairConfig read;
      ReadThreadPoolFairConfig(view.Get(), logger.Get(), read);
      c.check(read);
      if (c.logged != nullptr) {
         EXPECT_EQ(log.Count(c.logged), before + 1);
      }
   }
}

TEST_F(ThreadPoolConfigTest, AMalformedNumberThrows) {
   // Text in a numeric key is an error for the caller to handle; the read does not fall back to
   // the default of 2.
   settings->SetString("ioThreads", "two");
   ThreadPoolFairConfig read;
   EXPECT_THROW(ReadThreadPoolFairConfig(settings.Get(), logger.Get(), read),
                NumberFormatException);
}

} // namespace
