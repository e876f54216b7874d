// Tests of the thread hooks and of the per-thread pool record.
#include <gtest/gtest.h>

#include "pelion/core/Config.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/ThreadHooks.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "testsupport/ForkedChild.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace Pelion::System;

// Hooks stay registered for the life of the process and these capture a local, so they are
// registered in a child: the pools of later tests would otherwise run them.
TEST(ThreadHooks, StartHooksRunInOrderAndExitHooksInReverse) {
   KelTest::ChildResult child = KelTest::RunInChild([] {
      std::string calls;
      AddThreadHooks([&] { calls += "s1 "; }, [&] { calls += "e1 "; });
      AddThreadHooks(nullptr, [&] { calls += "e2 "; });
      AddThreadHooks([&] { calls += "s3 "; }, nullptr);
      RunThreadStartHooks();
      RunThreadExitHooks();
      std::string expected = "s1 s3 e2 e1 ";
      if (calls != expected) {
         KelTest::WriteToStderr(calls.data(), calls.size());
         _exit(1);
      }
   });
   EXPECT_TRUE(child.ExitedWith(0)) << "hooks ran as: " << child.output;
}

// Each pool runs the work-item hooks on the item's thread right before the item, also for
// items that waited for a task thread (one task thread makes the rest wait).
TEST(ThreadHooks, WorkItemHooksRunBeforeEveryItemOfBothPools) {
   KelTest::ChildResult child = KelTest::RunInChild([] {
      static thread_local bool hookRan = false;
      AddWorkItemHook([] { hookRan = true; });
      for (bool fair : {true, false}) {
         Pelion::Ref<Pelion::Service::Config> config;
         Pelion::Service::CreateScratchConfig(config);
         Pelion::Ref<Pelion::Service::Config::View> view;
         config->GetView("pelion/threadPool", view);
         view->SetBool("fairThreadPool", fair);
         view->SetInt("TaskMin", 1);
         view->SetInt("TaskMax", 1);
         Pelion::Ref<ThreadPool> pool;
         GetSystemFactory()->CreateThreadPool(view.Get(), pool);
         constexpr int kItems = 20;
         std::mutex mutex;
         std::condition_variable finished;
         int done = 0;
         int afterHook = 0;
         for (int i = 0; i < kItems; ++i) {
            pool->QueueWork([&] {
               std::lock_guard<std::mutex> hold(mutex);
               afterHook += hookRan ? 1 : 0;
               hookRan = false;
               ++done;
               finished.notify_all();
            });
         }
         {
            std::unique_lock<std::mutex> hold(mutex);
            finished.wait_for(hold, std::chrono::seconds(20), [&] { return done == kItems; });
         }
         pool->Shutdown();
         if (afterHook != kItems) {
            _exit(fair ? 1 : 2);
         }
      }
   });
   EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status << ": " << child.output;
}

TEST(ThreadPoolRecord, OnlyAFullyEnlistedThreadIsAPoolThread) {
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
