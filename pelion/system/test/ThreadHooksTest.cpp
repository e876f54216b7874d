// Tests of the thread hooks and of the per-thread pool record.
#include <gtest/gtest.h>

#include "pelion/system/ThreadHooks.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <string>
#include <thread>

namespace {

using namespace Pelion::System;

TEST(ThreadHooks, StartHooksRunInOrderAndExitHooksInReverse)
{
   std::string calls;
   AddThreadHooks([&] { calls += "s1 "; }, [&] { calls += "e1 "; });
   AddThreadHooks(nullptr, [&] { calls += "e2 "; });
   AddThreadHooks([&] { calls += "s3 "; }, nullptr);
   RunThreadStartHooks();
   RunThreadExitHooks();
   EXPECT_EQ(calls, "s1 s3 e2 e1 ");
}

TEST(ThreadPoolRecord, OnlyAFullyEnlistedThreadIsAPoolThread)
{
   ThreadPool* const pool = reinterpret_cast<ThreadPool*>(0x1000);
   ThreadPoolRecord& record = GetThreadPoolRecord();
   const ThreadPoolRecord saved = record;
   struct Case {
      int32_t state;
      bool poolThread;
   };
   const Case cases[] = {
      {ThreadPoolRecord::kNotPoolThread, false},
      {ThreadPoolRecord::kEnlisting, false},
      {ThreadPoolRecord::kDelisting, false},
      {ThreadPoolRecord::kPoolThread, true},
   };
   record.pool = pool;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.state);
      record.state = c.state;
      EXPECT_EQ(IsPoolThread(), c.poolThread);
      EXPECT_EQ(IsThreadPoolThread(), c.poolThread);
      EXPECT_EQ(GetCurrentThreadPool(), pool);
   }

   // The record is the calling thread's own: another thread starts from zero.
   std::thread([] {
      const ThreadPoolRecord& fresh = GetThreadPoolRecord();
      EXPECT_EQ(fresh.pool, nullptr);
      EXPECT_EQ(fresh.enlistCount, 0);
      EXPECT_EQ(fresh.mainThread, 0u);
      EXPECT_EQ(fresh.state, ThreadPoolRecord::kNotPoolThread);
      EXPECT_FALSE(IsPoolThread());
      EXPECT_EQ(GetCurrentThreadPool(), nullptr);
   }).join();
   record = saved;
}

} // namespace
