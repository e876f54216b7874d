// Tests of the scheduled timer on a plain asio service.
#include <gtest/gtest.h>

#include "pelion/core/Clock.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledTimer.h"
#include "pelion/system/test/ManualClock.h"
#include "testsupport/Waits.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using KelTest::kMustHappen;

// Records each completion of a handler: its error and when it came.
class Completions {
public:
   ScheduledTimer::Handler Handler() {
      return [this](const boost::system::error_code& error) {
         done.Add({error, GetMonotonicTime()});
      };
   }
   bool WaitFor(size_t count, std::chrono::milliseconds timeout = kMustHappen) {
      return done.WaitFor(count, timeout);
   }
   boost::system::error_code Error(size_t index) { return done.At(index).first; }
   uint64_t Time(size_t index) { return done.At(index).second; }

private:
   KelTest::RecordedValues<std::pair<boost::system::error_code, uint64_t>> done;
};

class ScheduledTimerTest : public testing::Test {
protected:
   ~ScheduledTimerTest() override {
      work.reset();
      service.stop();
      runner.join();
   }

   boost::asio::io_context service;
   boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
       service.get_executor()};
   std::thread runner{[this] { service.run(); }};
   Ref<ScheduledTimer> timer{new ScheduledTimer(service)};
   Completions completions;
};

TEST_F(ScheduledTimerTest, ExpiresAfterTheDelayOnTheMonotonicClock) {
   const int64_t delayUs = 30000;
   uint64_t started = GetMonotonicTime();
   timer->Start(delayUs, completions.Handler());
   ASSERT_TRUE(completions.WaitFor(1));
   EXPECT_FALSE(completions.Error(0));
   EXPECT_GE(completions.Time(0) - started, static_cast<uint64_t>(delayUs));
   // Nothing is pending once it fired.
   EXPECT_FALSE(timer->Cancel());
}

// Ten seconds on a manual clock pass in a moment of real time, and not a microsecond early.
TEST_F(ScheduledTimerTest, ExpiresWhenAManualClockPassesTheDelay) {
   Testing::ManualClock clock;
   ScopedMonotonicClock useClock(clock);
   const auto start = std::chrono::steady_clock::now();
   const int64_t delayUs = 10 * 1000 * 1000;
   const uint64_t started = clock.Now();
   timer->Start(delayUs, completions.Handler());
   clock.Advance(delayUs - 1);
   EXPECT_FALSE(completions.WaitFor(1, std::chrono::milliseconds(20)));
   clock.Advance(1);
   ASSERT_TRUE(completions.WaitFor(1));
   EXPECT_FALSE(completions.Error(0));
   EXPECT_EQ(completions.Time(0) - started, static_cast<uint64_t>(delayUs));
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ScheduledTimerTest, ZeroDelayCompletesWithSuccess) {
   timer->Start(0, completions.Handler());
   ASSERT_TRUE(completions.WaitFor(1));
   EXPECT_FALSE(completions.Error(0));
}

TEST_F(ScheduledTimerTest, CancelBeforeExpiryAbortsTheWaitOnce) {
   timer->Start(60 * 1000 * 1000, completions.Handler());
   EXPECT_TRUE(timer->Cancel());
   ASSERT_TRUE(completions.WaitFor(1));
   EXPECT_EQ(completions.Error(0), boost::asio::error::operation_aborted);
   EXPECT_EQ(completions.Error(0).value(), ECANCELED);
   EXPECT_FALSE(timer->Cancel());
}

TEST_F(ScheduledTimerTest, RestartingAnArmedTimerAbortsTheFirstWait) {
   Completions first;
   timer->Start(60 * 1000 * 1000, first.Handler());
   timer->Start(0, completions.Handler());
   ASSERT_TRUE(first.WaitFor(1));
   EXPECT_EQ(first.Error(0), boost::asio::error::operation_aborted);
   ASSERT_TRUE(completions.WaitFor(1));
   EXPECT_FALSE(completions.Error(0));
}

} // namespace
