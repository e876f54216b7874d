// Tests of the clocks and the thread identity.
#include "pelion/core/Clock.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/ThreadId.h"
#include "pelion/system/test/ManualWallClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <thread>

namespace {

using namespace Pelion::System;

uint64_t OracleUs(clockid_t clock) {
   timespec now;
   clock_gettime(clock, &now);
   return static_cast<uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000u;
}

TEST(Clock, ClocksAgreeWithThePlatform) {
   uint64_t before = OracleUs(CLOCK_MONOTONIC);
   uint64_t monotonic = GetMonotonicTime();
   uint64_t after = OracleUs(CLOCK_MONOTONIC);
   EXPECT_LE(before, monotonic);
   EXPECT_LE(monotonic, after);

   uint64_t wallBefore = OracleUs(CLOCK_REALTIME);
   int64_t wall = GetWallClockUs();
   uint64_t wallAfter = OracleUs(CLOCK_REALTIME);
   EXPECT_LE(wallBefore / 1000, static_cast<uint64_t>(wall) / 1000);
   EXPECT_LE(static_cast<uint64_t>(wall), wallAfter);

   // The system timer is monotonic too, at another resolution.
   int64_t timerGap =
       static_cast<int64_t>(GetSystemTimerUs()) - static_cast<int64_t>(GetMonotonicTime());
   EXPECT_LT(timerGap < 0 ? -timerGap : timerGap, 1000000);
}

// A test's wall clock moves the time of day and the calendar's now, and the system's is back
// once it goes.
TEST(Clock, ManualWallClockMovesTheTimeOfDay) {
   const int64_t set = int64_t(1700000000) * 1000000 + 123456;
   {
      Testing::ManualWallClock clock(set);
      EXPECT_EQ(GetWallClockUs(), set);
      EXPECT_EQ(DateTime::UtcNow().ToMicroseconds(), set);
      EXPECT_EQ(DateTime::LocalNow().ToMicroseconds(), set);
      clock.Set(set + 1);
      EXPECT_EQ(GetWallClockUs(), set + 1);
   }
   uint64_t wallBefore = OracleUs(CLOCK_REALTIME);
   EXPECT_GE(static_cast<uint64_t>(GetWallClockUs()) / 1000, wallBefore / 1000);
}

TEST(Clock, MonotonicNeverDecreases) {
   uint64_t last = GetMonotonicTime();
   for (int i = 0; i < 100000; ++i) {
      uint64_t now = GetMonotonicTime();
      ASSERT_GE(now, last);
      last = now;
   }
}

TEST(ThreadId, IsThePosixHandleAndDiffersPerThread) {
   ThreadId mine = GetCurrentThreadId();
   EXPECT_EQ(mine, static_cast<ThreadId>(pthread_self()));
   EXPECT_NE(mine, 0u);
   ThreadId other = 0;
   std::thread([&] { other = GetCurrentThreadId(); }).join();
   EXPECT_NE(other, mine);
   EXPECT_NE(other, 0u);
}

} // namespace
