// Tests of the asio thread pool: threads, posting, delays, group limits, shutdown, the binder.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/ThreadPoolAsioWorkBinder.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/system/test/PoolTestSupport.h"
#include "testsupport/Waits.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using KelTest::kMustHappen;
using KelTest::kMustNotHappen;
using KelTest::ThreadTestFlag;
using KelTest::WaitUntil;
using Testing::AsioPoolTest;

// Runs real asio pools and watches them from outside, through the fixture's recording thread
// control and log. A pool takes its settings when it is created, so tests change them first and
// call StartPool afterwards. Callbacks store what they see in locals and raise a flag last; the
// test waits for the flag before it reads them. The state text taken inside a callback shows
// whether the work counted as I/O (busy_io) or as a task (busy_long). Before comparing such a
// text, a loop waits until nothing of its last round still runs.
constexpr int64_t kOneMinuteUs = 60 * 1000 * 1000;

// Items that record the order in which they ran.
class RunOrder {
public:
   // The returned item points back to this object, which therefore has to outlive every item
   // handed out.
   Functor<void> Item(int index) {
      return [this, index] { order.Add(index); };
   }
   bool WaitFor(size_t count) { return order.WaitFor(count); }
   std::vector<int> Order() { return order.All(); }

private:
   KelTest::RecordedValues<int> order;
};

// Collects what a pool reports, by full name.
class RecordingStatsBuilder : public PerfCounter::LwStatsBuilder {
public:
   void PushName(const std::string& name) override { path.push_back(name); }
   void PushNameValue(const std::string&, const std::string&) override {}
   void PopName() override { path.pop_back(); }
   void PushLevel() override {}
   void PopLevel() override {}
   std::string GetPath() const override {
      // Slashes go on both ends: the names ThreadPool and Pelion give "/ThreadPool/Pelion/", to
      // which AddSample appends the name of the sample.
      std::string joined = "/";
      for (const std::string& part : path) {
         joined += part + "/";
      }
      return joined;
   }
   PerfCounter::LwAccumulator* AddSample(std::string_view name, int64_t sample,
                                         PerfCounter::FactoryBase&) override {
      // The factory is not needed here; both overloads record in the same map.
      return AddSample(name, sample);
   }
   PerfCounter::LwAccumulator* AddSample(std::string_view name, int64_t sample) override {
      // A name reported twice keeps only its last value.
      samples[GetPath() + std::string(name)] = sample;
      return nullptr;
   }
   PerfCounter::LwAccumulator* AddAccumulator(const std::string&, PerfCounter::LwAccumulator*,
                                              PerfCounter::FactoryBase&) override {
      return nullptr;
   }

   std::vector<std::string> path;
   std::map<std::string, int64_t> samples;
};

TEST_F(AsioPoolTest, StartsIoMinPlusTaskMinThreadsAndAnnouncesItsLimits) {
   StartPool();
   // IoMin 2 and TaskMin 2, the defaults that the log line below shows.
   EXPECT_EQ(control->Started(), 4);
   EXPECT_EQ(log->Count("Thread pool on asio: Min Io, Max Io, Min Task, Max Task, Max "
                        "Concurency: 2, 200, 2, 10, 2147483647"),
             1);

   settings->SetInt("IoMin", 0);
   settings->SetInt("TaskMin", 0);
   StartPool();
   // The control counts over all pools of the test: the four threads from before and one new one.
   EXPECT_EQ(control->Started(), 5) << "a pool without minimums still starts one thread";

   settings->SetBool("initSingleThreaded", true);
   StartPool();
   // Still 5, as a single-threaded pool starts no thread and waits for a caller to lend one.
   EXPECT_EQ(control->Started(), 5);
}

TEST_F(AsioPoolTest, AGroupMinimumAboveItsMaximumIsRefused) {
   struct Case {
      const char* minKey;
      const char* maxKey;
      const char* message;
   };
   const Case cases[] = {
       {"IoMin", "IoMax", "Invalid argument : 'IoMin' is greater than 'IoMax'"},
       {"TaskMin", "TaskMax", "Invalid argument : 'TaskMin' is greater than 'TaskMax'"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.minKey);
      // A new configuration for each case, so that the bad pair of the first does not get the
      // second refused for the wrong reason.
      Ref<Service::Config> fresh;
      Service::CreateScratchConfig(fresh);
      Ref<Service::Config::View> view;
      fresh->GetView("pelion/threadPool", view);
      view->SetInt(c.minKey, 5);
      view->SetInt(c.maxKey, 4);
      Ref<ThreadPoolAsio> pool;
      try {
         ThreadPoolAsio::Create(view.Get(), control.Get(), pool);
         ADD_FAILURE() << "created";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), c.message);
      }
      EXPECT_EQ(pool, nullptr);
   }
   // The limits are checked before any thread starts, so a refused pool leaves nothing to clean
   // up.
   EXPECT_EQ(control->Started(), 0);
}

TEST_F(AsioPoolTest, ThreadsTakeThePrefixAndTheClampedStackSize) {
   struct Case {
      int64_t configured;
      int64_t used;
      const char* warning;
   };
   // 0 selects the default of 256 without a warning. 1 is raised to the minimum of 32 and 4096 is
   // cut to the maximum of 2048, each with one warning.
   const Case cases[] = {
       {0, 256, nullptr},
       {1, 32, "Stack size value 1 smaller than minStackSize 32, Set to min"},
       {4096, 2048, "Stack size value 4096 bigger than maxStackSize 2048, Set to max"},
   };
   settings->SetInt("IoMin", 0);
   settings->SetInt("TaskMin", 0);
   settings->SetString("threadNamePrefix", "abc");
   for (const Case& c : cases) {
      SCOPED_TRACE(c.configured);
      settings->SetInt64("ThreadStackSizeKb", c.configured);
      // The log is shared by all rounds, so only the increase counts.
      int before = log->Count("Stack size value");
      StartPool();
      // With both minimums at 0 each pool starts a single thread, so the last recorded size
      // belongs to this pool.
      EXPECT_EQ(control->StackSizes().back(), c.used);
      EXPECT_EQ(log->Count("Stack size value"), before + (c.warning == nullptr ? 0 : 1));
      if (c.warning != nullptr) {
         EXPECT_EQ(log->Count(c.warning), 1);
      }
   }
   // One thread from each of the three pools. The wait is needed because the names show up only
   // after the threads have started.
   EXPECT_TRUE(WaitUntil([&] { return control->CountNamed("abc-worker") == 3; }));
}

TEST_F(AsioPoolTest, QueuedWorkRunsOnAPoolThreadInTheTaskGroup) {
   ThreadPoolAsio* pool = StartPool();
   ThreadTestFlag ran;
   bool poolThread = false;
   ThreadPool* currentPool = nullptr;
   std::string state;
   pool->QueueWork([&] {
      poolThread = IsPoolThread();
      currentPool = GetCurrentThreadPool();
      state = pool->ToString();
      ran.Raise();
   });
   ASSERT_TRUE(ran.WaitFor(kMustHappen));
   EXPECT_TRUE(poolThread);
   EXPECT_EQ(currentPool, pool);
   // Plain work counts as a task, not as I/O.
   EXPECT_NE(state.find("busy_io:0, busy_long:1]"), std::string::npos) << state;
}

// Deletions of these are counted, to see when the pool lets go of an error.
class CountedError : public Exception {
public:
   // The counter belongs to the test and has to outlive the error and its copies, since each
   // destructor adds to it.
   explicit CountedError(std::atomic<int>& deleted) : Exception("counted"), deleted(deleted) {}
   CountedError(const CountedError&) = default;
   ~CountedError() override { ++deleted; }
   PELION_EXCEPTION_COPY(CountedError)

private:
   std::atomic<int>& deleted;
};

TEST_F(AsioPoolTest, CompletionsRunInTheIoGroupAndTheErrorIsDeletedAfterwards) {
   ThreadPoolAsio* pool = StartPool();
   std::atomic<int> deleted{0};
   struct Seen {
      Exception* error = nullptr;
      int count = -1;
      std::string state;
      int deletedDuringCall = -1;
   };
   Seen withNull;
   Seen withError;
   ThreadTestFlag nullRan;
   ThreadTestFlag errorRan;
   // Builds a callback that fills `seen` and then raises `flag`. Both are taken by reference, so
   // they have to live until the callback has run.
   auto record = [&](Seen& seen, ThreadTestFlag& flag) {
      return [&](Exception* error, int count) {
         seen.error = error;
         seen.count = count;
         seen.state = pool->ToString();
         seen.deletedDuringCall = deleted;
         flag.Raise();
      };
   };
   pool->QueueCompletion(nullptr, 7, record(withNull, nullRan));
   ASSERT_TRUE(nullRan.WaitFor(kMustHappen));
   ASSERT_TRUE(WaitUntilNothingRuns(pool));
   // Ownership passes to the pool with the next call; the test never deletes the error itself.
   auto* error = new CountedError(deleted);
   pool->QueueCompletion(error, 3, record(withError, errorRan));
   ASSERT_TRUE(errorRan.WaitFor(kMustHappen));
   EXPECT_EQ(withNull.error, nullptr);
   EXPECT_EQ(withNull.count, 7);
   EXPECT_NE(withNull.state.find("busy_io:1"), std::string::npos) << withNull.state;
   // Compares only the addresses, since the pool may have deleted the error by now.
   EXPECT_EQ(withError.error, error);
   EXPECT_EQ(withError.count, 3);
   // The error must still be alive during the callback, which is handed a plain pointer to it.
   EXPECT_EQ(withError.deletedDuringCall, 0);
   // The deletion comes after the callback returns, so the raised flag does not yet mean that it
   // has happened.
   EXPECT_TRUE(WaitUntil([&] { return deleted == 1; }));
}

TEST_F(AsioPoolTest, ScheduledWorkReceivesItsOwnItem) {
   ThreadPoolAsio* pool = StartPool();
   std::mutex mutex;
   Ref<ScheduledItem> current;
   std::vector<ScheduledItem*> fired;
   int acted = 0;
   ThreadTestFlag bothFired;
   // An owner that re-schedules keeps only the latest handle and ignores older callbacks.
   auto callback = [&](ScheduledItem* item) {
      std::lock_guard<std::mutex> hold(mutex);
      fired.push_back(item);
      // Of the two callbacks just one matches the latest handle, whichever runs first.
      if (item == current.Get()) {
         ++acted;
      }
      if (fired.size() == 2) {
         bothFired.Raise();
      }
   };
   Ref<ScheduledItem> first;
   Ref<ScheduledItem> second;
   {
      // With a delay of 0 a callback may start before ScheduleWork returns. Holding the mutex
      // keeps it out until `current` is set; otherwise both callbacks could find no match.
      std::lock_guard<std::mutex> hold(mutex);
      pool->ScheduleWork(callback, 0, first);
      pool->ScheduleWork(callback, 0, second);
      current = second;
   }
   ASSERT_TRUE(bothFired.WaitFor(kMustHappen));
   // The flag is raised under the mutex, so taking it here also waits for the last callback to let
   // go.
   std::lock_guard<std::mutex> hold(mutex);
   EXPECT_NE(first, second);
   // Either order is fine, because two pool threads may run the items at the same time.
   EXPECT_TRUE(fired[0] == first.Get() || fired[1] == first.Get());
   EXPECT_TRUE(fired[0] == second.Get() || fired[1] == second.Get());
   EXPECT_EQ(acted, 1);
}

TEST_F(AsioPoolTest, ScheduledWorkRunsInItsGroup) {
   ThreadPoolAsio* pool = StartPool();
   struct Case {
      bool io;
      const char* busy;
   };
   for (const Case& c :
        {Case{false, "busy_io:0, busy_long:1]"}, Case{true, "busy_io:1, busy_long:0]"}}) {
      SCOPED_TRACE(c.io);
      // The flag of the last round was raised by an item that may not have left its group yet.
      ASSERT_TRUE(WaitUntilNothingRuns(pool));
      ThreadTestFlag ran;
      std::string state;
      auto callback = [&](ScheduledItem*) {
         state = pool->ToString();
         ran.Raise();
      };
      Ref<ScheduledItem> item;
      if (c.io) {
         pool->ScheduleIoWork(callback, 0, item);
      } else {
         pool->ScheduleWork(callback, 0, item);
      }
      ASSERT_TRUE(ran.WaitFor(kMustHappen));
      EXPECT_NE(state.find(c.busy), std::string::npos) << state;
   }
}

TEST_F(AsioPoolTest, ANegativeDelayIsRefused) {
   ThreadPoolAsio* pool = StartPool();
   Ref<ScheduledItem> item;
   try {
      pool->ScheduleWork([](ScheduledItem*) {}, -1, item);
      ADD_FAILURE() << "scheduled";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument");
   }
   EXPECT_THROW(pool->ScheduleIoWork([](ScheduledItem*) {}, -1, item), InvalidArgumentException);
   // A refused call throws before it hands out an item, so there is nothing to cancel.
   EXPECT_EQ(item, nullptr);
}

TEST_F(AsioPoolTest, CancelStopsAPendingCallbackButNotARunningOne) {
   ThreadPoolAsio* pool = StartPool();
   std::atomic<int> calls{0};
   Ref<ScheduledItem> pending;
   // A minute is long enough that the callback cannot come due before the test cancels it.
   pool->ScheduleWork([&](ScheduledItem*) { ++calls; }, kOneMinuteUs, pending);
   EXPECT_TRUE(pending->Cancel());
   EXPECT_FALSE(pending->Cancel());

   ThreadTestFlag started;
   ThreadTestFlag release;
   ThreadTestFlag finished;
   Ref<ScheduledItem> running;
   pool->ScheduleWork(
       [&](ScheduledItem*) {
          started.Raise();
          // Keeps the callback running while the test tries to cancel it.
          release.WaitFor(kMustHappen);
          finished.Raise();
       },
       0, running);
   ASSERT_TRUE(started.WaitFor(kMustHappen));
   // Cancel has to return at once and not wait for the callback, which stays blocked until the
   // flag is raised on the next line.
   EXPECT_FALSE(running->Cancel());
   release.Raise();
   // The refused cancel did not disturb the callback, which runs to its end.
   EXPECT_TRUE(finished.WaitFor(kMustHappen));
   EXPECT_EQ(calls, 0);
}

// One I/O and one task slot, and room for exactly two counted threads.
class NarrowPoolTest : public AsioPoolTest {
protected:
   ThreadPoolAsio* StartNarrowPool() {
      // Minimums of 0 still give one first thread, and the maximums let the pool grow to 1 + 1 =
      // 2.
      settings->SetInt("IoMin", 0);
      settings->SetInt("IoMax", 1);
      settings->SetInt("TaskMin", 0);
      settings->SetInt("TaskMax", 1);
      return StartPool();
   }
   // Occupies the one task slot until `release` is raised.
   void Block(ThreadPool* pool) {
      pool->QueueWork([this] {
         blocking.Raise();
         release.WaitFor(kMustHappen);
      });
      // Returns only once the task really holds the slot, so whatever the test queues next has to
      // wait.
      ASSERT_TRUE(blocking.WaitFor(kMustHappen));
   }

   // Members and not locals of Block, because the blocking task goes on using them after Block has
   // returned.
   ThreadTestFlag blocking;
   ThreadTestFlag release;
};

TEST_F(NarrowPoolTest, TasksBeyondTheMaximumWaitAndRunInArrivalOrder) {
   ThreadPoolAsio* pool = StartNarrowPool();
   Block(pool);
   RunOrder order;
   for (int i = 0; i < 8; ++i) {
      pool->QueueWork(order.Item(i));
   }
   // One task works in the only slot and all eight items are queued behind it.
   ASSERT_TRUE(log->WaitFor("Task:[Working: 1/1 (Peak: 1), Queued: 8 (Peak: 8)]"));
   // The thread that queued them is back in the service, so one thread drains the queue.
   ASSERT_TRUE(WaitUntil([&] { return pool->ToString().find("idle:1,") != std::string::npos; }));
   // Nothing may slip past the blocked task, even though a second thread is idle.
   EXPECT_TRUE(order.Order().empty());
   release.Raise();
   ASSERT_TRUE(order.WaitFor(8));
   EXPECT_EQ(order.Order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

   // Reported when the queue doubles and when it halves, never at length 1.
   std::vector<std::string> reports = log->Find("Thread pool usage : ");
   std::vector<std::string> queued;
   for (const std::string& report : reports) {
      size_t at = report.find("Queued: ");
      // Cuts out the label and its number: the search for a space starts 8 characters on, behind
      // "Queued: ", so "Queued: 8 (Peak: 8)" gives "Queued: 8".
      queued.push_back(report.substr(at, report.find(' ', at + 8) - at));
   }
   EXPECT_EQ(queued, (std::vector<std::string>{"Queued: 2", "Queued: 4", "Queued: 8", "Queued: 4",
                                               "Queued: 2"}));
   // In the totals, one item works out of the two that IoMax + TaskMax allow, and two threads are
   // running.
   EXPECT_NE(reports.front().find("Thread pool usage : Total:[Working: 1/2 (Running: 2)] "
                                  "Task:[Working: 1/1 (Peak: 1), Queued: 2 (Peak: 2)]"),
             std::string::npos)
       << reports.front();
   EXPECT_EQ(control->Started(), 2) << "the pool grew beyond IoMax + TaskMax";
}

TEST_F(NarrowPoolTest, RaisedLimitsApplyToTheNextItem) {
   ThreadPoolAsio* pool = StartNarrowPool();
   Block(pool);
   // The second value is TaskMax and the fourth IoMax, as the log line checked next shows.
   pool->SetConfig({0, 2, 0, 1});
   EXPECT_EQ(log->Count("[SetConfig] Thread info: IoMin: 0, IoMax: 1, TaskMin: 0, TaskMax: 2"), 1);
   ThreadTestFlag second;
   pool->QueueWork([&] { second.Raise(); });
   // The first task still holds its slot, so this one can run only in the slot that was just
   // added.
   EXPECT_TRUE(second.WaitFor(kMustHappen)) << "the second task waited for the first";
   release.Raise();

   ThreadPool::Limits limits;
   pool->GetConfig(limits);
   EXPECT_EQ(limits.TaskMax, 2);
   try {
      pool->SetConfig({0, 1, 0, 1});
      ADD_FAILURE() << "shrunk";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : Reducing TaskMax from 2 to 1 is not supported.");
   }
   // A refused change must leave all four limits as they were, not just the one that was refused.
   pool->GetConfig(limits);
   EXPECT_EQ(limits.TaskMin, 0);
   EXPECT_EQ(limits.TaskMax, 2);
   EXPECT_EQ(limits.IoMin, 0);
   EXPECT_EQ(limits.IoMax, 1);
}

TEST_F(NarrowPoolTest, ShutdownRunsQueuedTasksButNothingPostedLater) {
   ThreadPoolAsio* pool = StartNarrowPool();
   Block(pool);
   RunOrder order;
   for (int i = 0; i < 4; ++i) {
      pool->QueueWork(order.Item(i));
   }
   ASSERT_TRUE(log->WaitFor("Queued: 4 (Peak: 4)"));

   // Has to return while the task is still blocked, since `release` is raised only further down.
   pool->Shutdown();
   EXPECT_TRUE(pool->IsShuttingDown());
   std::atomic<bool> lateRan{false};
   pool->QueueWork([&] { lateRan = true; });
   release.Raise();
   // The four items were accepted before the shutdown, so they still run, and in order.
   ASSERT_TRUE(order.WaitFor(4));
   EXPECT_EQ(order.Order(), (std::vector<int>{0, 1, 2, 3}));
   // Waits for the threads to end; until then the late item could still run after the check.
   StopPools();
   EXPECT_FALSE(lateRan);
}

TEST_F(AsioPoolTest, CaughtExceptionsAreLoggedAndTheThreadCarriesOn) {
   settings->SetBool("catchWorkItemExceptions", true);
   settings->SetInt("IoMin", 0);
   settings->SetInt("TaskMin", 0);
   // With a single task slot, the item queued after the thrower runs only if the exception gave
   // the slot back.
   settings->SetInt("TaskMax", 1);
   ThreadPoolAsio* pool = StartPool();
   // The type names are the run-time type information's own.
   struct Case {
      std::function<void()> thrower;
      const char* logged;
      const char* detail;
   };
   // One case for each kind the pool tells apart: its own exceptions, standard ones and anything
   // else. The first two prefixes differ in what follows the colon, so neither matches the other's
   // line.
   const Case cases[] = {
       {[] { throw InvalidArgumentException("bad"); },
        "Worker: Unhandled exception: ", "InvalidArgumentException"},
       {[] { throw std::runtime_error("boom"); }, "Worker: Unhandled exception:\n--> ",
        "runtime_error, boom"},
       {[] { throw 7; }, "Worker: Unhandled exception of unknown type", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.detail);
      pool->QueueWork(c.thrower);
      ThreadTestFlag after;
      pool->QueueWork([&] { after.Raise(); });
      EXPECT_TRUE(after.WaitFor(kMustHappen));
      ASSERT_TRUE(log->WaitFor(c.logged));
      // The log keeps the lines of earlier rounds, so the newest match is the one to look at.
      EXPECT_NE(log->Find(c.logged).back().find(c.detail), std::string::npos);
   }
}

TEST_F(AsioPoolTest, TheTestSwitchThrowsAfterEveryItemOfItsGroup) {
   settings->SetBool("catchWorkItemExceptions", true);
   // The item itself does not throw; this setting makes the pool throw after the item has run.
   settings->SetBool("generateExceptionOnWorkItem", true);
   ThreadPoolAsio* pool = StartPool();
   ThreadTestFlag ran;
   pool->QueueWork([&] { ran.Raise(); });
   EXPECT_TRUE(ran.WaitFor(kMustHappen));
   EXPECT_TRUE(log->WaitFor("Worker: Unhandled exception of unknown type"));
}

TEST(AsioPoolDeathTest, AnUncaughtExceptionEndsTheProcess) {
   // This style runs the test program anew for the death test instead of only forking, which
   // matters where other tests have used threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // catchWorkItemExceptions is not set here, so the exception leaves the pool's thread and ends
   // the process. The wait on a flag that is never raised keeps the main thread alive until then;
   // should the process survive, the wait runs out and the test fails.
   EXPECT_DEATH(
       {
          Ref<Service::Config> config;
          Service::CreateScratchConfig(config);
          Ref<Service::Config::View> settings;
          config->GetView("pelion/threadPool", settings);
          settings->SetBool("generateExceptionOnWorkItem", true);
          Ref<ThreadPoolAsio> pool;
          Ref<ThreadControl> control = new ThreadControlPosix();
          ThreadPoolAsio::Create(settings.Get(), control.Get(), pool);
          pool->QueueWork([] {});
          ThreadTestFlag never;
          never.WaitFor(kMustHappen);
       },
       "");
}

TEST_F(AsioPoolTest, EnlistmentsNestAndOnlyTheOutermostPairActs) {
   ThreadPoolAsio* pool = StartPool();
   // The fixture's thread and the pool's four threads.
   ASSERT_TRUE(WaitUntil([&] { return log->Count("Thread enlisted") == 5; }));
   // Taken only after all five have enlisted: enlisting adds a reference, and a late thread would
   // shift the count.
   int refsBefore = pool->GetRefCount();
   // A new thread starts out with no enlistment, unlike the fixture's own.
   std::thread([&] {
      pool->EnlistThread();
      pool->EnlistThread();
      EXPECT_EQ(GetThreadPoolRecord().enlistCount, 2);
      // Two enlistments, but only the outer one took a reference.
      EXPECT_EQ(pool->GetRefCount(), refsBefore + 1);
      pool->DelistThread();
      // One of the two enlistments is left, so the thread still belongs to the pool.
      EXPECT_TRUE(IsPoolThread());
      EXPECT_EQ(GetCurrentThreadPool(), pool);
      pool->DelistThread();
      EXPECT_FALSE(IsPoolThread());
      EXPECT_EQ(GetCurrentThreadPool(), nullptr);
      EXPECT_EQ(GetThreadPoolRecord().enlistCount, 0);
      // One delist too many changes nothing.
      pool->DelistThread();
      // The count stays at 0 and does not go negative, which would throw off the next enlistment.
      EXPECT_EQ(GetThreadPoolRecord().enlistCount, 0);
   }).join();
   EXPECT_EQ(pool->GetRefCount(), refsBefore);
   // The five from the start and one for the outer pair; the nested call logs nothing.
   EXPECT_EQ(log->Count("Thread enlisted"), 6);
   EXPECT_EQ(log->Count("Thread delisted"), 1);
}

TEST_F(AsioPoolTest, DedicatedThreadsAreEnlistedNamedAndNotCounted) {
   settings->SetString("threadNamePrefix", "abc");
   ThreadPoolAsio* pool = StartPool();
   ThreadTestFlag running;
   ThreadTestFlag release;
   bool poolThread = false;
   Ref<Thread> thread;
   pool->CreateThread(
       [&] {
          poolThread = IsPoolThread();
          running.Raise();
          release.WaitFor(kMustHappen);
       },
       "dedicated", thread);
   ASSERT_TRUE(running.WaitFor(kMustHappen));
   EXPECT_NE(thread, nullptr);
   EXPECT_TRUE(poolThread);
   // The name is used as given, without the "abc" prefix that the pool's own threads get.
   EXPECT_EQ(control->CountNamed("dedicated"), 1);

   // Once the pool's own threads are all waiting for work.
   EXPECT_TRUE(WaitUntil([&] { return pool->ToString().find("idle:4,") != std::string::npos; }));
   RecordingStatsBuilder builder;
   // Reported while the dedicated thread is still running, so that counting it by mistake would
   // give 5 running threads and not 4.
   pool->ReportStats(builder);
   release.Raise();
   // The dedicated thread uses the flags until it ends.
   StopPools();
   // Each name that was pushed has been popped again.
   EXPECT_TRUE(builder.path.empty());
   const std::map<std::string, int64_t> expected = {
       {"/ThreadPool/Pelion/IOThreads", 0},        {"/ThreadPool/Pelion/WorkerThreads", 0},
       {"/ThreadPool/Pelion/RunningThreads", 4},   {"/ThreadPool/Pelion/IdleThreads", 4},
       {"/ThreadPool/Pelion/MinIOThreads", 2},     {"/ThreadPool/Pelion/MaxIOThreads", 200},
       {"/ThreadPool/Pelion/MinWorkerThreads", 2}, {"/ThreadPool/Pelion/MaxWorkerThreads", 10},
   };
   EXPECT_EQ(builder.samples, expected);
}

TEST_F(AsioPoolTest, RunLendsTheCallingThreadUntilShutdown) {
   settings->SetBool("initSingleThreaded", true);
   ThreadPoolAsio* pool = StartPool();
   std::thread::id runner;
   std::thread::id ranOn;
   ThreadTestFlag returned;
   std::thread mainThread([&] {
      runner = std::this_thread::get_id();
      // No other thread serves this pool, so it blocks here and runs the queued work until the
      // pool stops.
      pool->RunMainThreadQueue();
      // On a stopped pool it returns at once and reports that nothing ran.
      EXPECT_FALSE(pool->RunOnce());
      returned.Raise();
   });
   ThreadTestFlag ran;
   // May be queued before the other thread has entered the pool; the item then waits for it.
   pool->QueueWork([&] {
      ranOn = std::this_thread::get_id();
      ran.Raise();
   });
   ASSERT_TRUE(ran.WaitFor(kMustHappen));
   EXPECT_EQ(ranOn, runner);
   // An empty queue alone must not end the loop; only stopping the pool does.
   EXPECT_FALSE(returned.WaitFor(kMustNotHappen));
   pool->Stop();
   EXPECT_TRUE(returned.WaitFor(kMustHappen));
   mainThread.join();
   // No waiting time is needed, because the only thread that served the pool has already been
   // joined.
   EXPECT_TRUE(pool->WaitForShutdown(0));
}

TEST_F(AsioPoolTest, TheBinderRunsHandlersInTheGroupOfTheirKind) {
   ThreadPoolAsio* pool = StartPool();
   ThreadPoolAsioWorkBinder* binder = pool->GetWorkBinder();
   EXPECT_EQ(GetCurrentWorkBinder(), binder);
   EXPECT_EQ(&binder->GetIoService(), &pool->GetIoService());

   using Iterator = boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp>;
   // An error that differs from the default value, so that a handler which was not given it would
   // be noticed.
   const boost::system::error_code refused = boost::asio::error::connection_refused;
   struct Case {
      const char* name;
      std::function<void(std::function<void(const boost::system::error_code&)>)> post;
      const char* busy;
   };
   auto postPlain = [&](int32_t kind) {
      // `kind` is copied because the returned function is called after postPlain has returned; a
      // reference to it would dangle.
      return [&, kind](std::function<void(const boost::system::error_code&)> seen) {
         auto wrapped = binder->Bind(kind, nullptr, ThreadPoolWorkBinder::Handler(seen));
         boost::asio::post(pool->GetIoService(), [wrapped, refused] { wrapped(refused); });
      };
   };
   // Only a plain handler of kind 0 runs as a task. Transfers and resolutions count as I/O even
   // with kind 0.
   const Case cases[] = {
       {"kind 0", postPlain(0), "busy_io:0, busy_long:1]"},
       {"kind 1", postPlain(1), "busy_io:1, busy_long:0]"},
       {"kind 2", postPlain(2), "busy_io:1, busy_long:0]"},
       {"transfer of kind 0",
        [&](std::function<void(const boost::system::error_code&)> seen) {
           auto wrapped =
               binder->Bind(0, nullptr,
                            ThreadPoolWorkBinder::TransferHandler(
                                [seen](const boost::system::error_code& error, size_t count) {
                                   // Shows that the byte count passes through the wrapper
                                   // unchanged.
                                   EXPECT_EQ(count, 42u);
                                   seen(error);
                                }));
           boost::asio::post(pool->GetIoService(), [wrapped, refused] { wrapped(refused, 42); });
        },
        "busy_io:1, busy_long:0]"},
       {"resolution of kind 0",
        [&](std::function<void(const boost::system::error_code&)> seen) {
           auto wrapped = binder->Bind(
               0, nullptr,
               ThreadPoolWorkBinder::ResolveHandler(
                   [seen](const boost::system::error_code& error, Iterator) { seen(error); }));
           // The empty braces stand for a default iterator; the case looks only at the error and
           // the group.
           boost::asio::post(pool->GetIoService(), [wrapped, refused] { wrapped(refused, {}); });
        },
        "busy_io:1, busy_long:0]"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(WaitUntilNothingRuns(pool));
      ThreadTestFlag ran;
      boost::system::error_code got;
      std::string state;
      c.post([&](const boost::system::error_code& error) {
         got = error;
         state = pool->ToString();
         ran.Raise();
      });
      ASSERT_TRUE(ran.WaitFor(kMustHappen));
      EXPECT_EQ(got, refused);
      EXPECT_NE(state.find(c.busy), std::string::npos) << state;
   }
}

// A copy would allocate and take a reference to what the handler holds; the wrapper, still
// held here, must not keep the handler once it ran.
TEST_F(AsioPoolTest, TheBinderMovesEachHandlerIntoItsItemAndDropsItAfterItRan) {
   ThreadPoolAsio* pool = StartPool();
   ThreadPoolAsioWorkBinder* binder = pool->GetWorkBinder();
   using Iterator = boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp>;
   struct Case {
      const char* name;
      // Binds a handler holding `probe` that raises `ran`; the wrapper's call completes it.
      std::function<std::function<void()>(Testing::HandlerProbe, ThreadTestFlag&)> bind;
   };
   const Case cases[] = {
       {"plain",
        [&](Testing::HandlerProbe probe, ThreadTestFlag& ran) -> std::function<void()> {
           // The probe is moved into the handler, so a copy counted later must have been made by
           // the binder or the pool.
           auto wrapped = binder->Bind(0, nullptr,
                                       ThreadPoolWorkBinder::Handler(
                                           [probe = std::move(probe), &ran](
                                               const boost::system::error_code&) { ran.Raise(); }));
           return [wrapped = std::move(wrapped)] { wrapped({}); };
        }},
       {"transfer",
        [&](Testing::HandlerProbe probe, ThreadTestFlag& ran) -> std::function<void()> {
           auto wrapped =
               binder->Bind(1, nullptr,
                            ThreadPoolWorkBinder::TransferHandler(
                                [probe = std::move(probe), &ran](const boost::system::error_code&,
                                                                 size_t) { ran.Raise(); }));
           return [wrapped = std::move(wrapped)] { wrapped({}, 7); };
        }},
       {"resolution",
        [&](Testing::HandlerProbe probe, ThreadTestFlag& ran) -> std::function<void()> {
           auto wrapped =
               binder->Bind(1, nullptr,
                            ThreadPoolWorkBinder::ResolveHandler(
                                [probe = std::move(probe), &ran](const boost::system::error_code&,
                                                                 Iterator) { ran.Raise(); }));
           return [wrapped = std::move(wrapped)] { wrapped({}, {}); };
        }},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Testing::HandlerProbe probe;
      // Both observers are taken before the probe is moved away. They let the test follow the
      // handler without keeping it alive.
      std::shared_ptr<std::atomic<int>> copies = probe.copies;
      std::weak_ptr<int> life = probe.life;
      ThreadTestFlag ran;
      // Shared with the posted call, which may still be leaving the wrapper when the test
      // goes on.
      auto complete = std::make_shared<std::function<void()>>(c.bind(std::move(probe), ran));
      boost::asio::post(pool->GetIoService(), [complete] { (*complete)(); });
      ASSERT_TRUE(ran.WaitFor(kMustHappen));
      // `complete` still holds the wrapper here, so the probe can expire only if the wrapper gave
      // its handler away.
      EXPECT_TRUE(WaitUntil([&] { return life.expired(); }));
      // Zero copies over the whole way from Bind through the wrapper to the item that ran.
      EXPECT_EQ(copies->load(), 0);
      // The item uses this round's `ran` by reference, so it has to be finished before the flag
      // goes out of scope.
      ASSERT_TRUE(WaitUntilNothingRuns(pool));
   }
}

TEST_F(AsioPoolTest, OnlyPoolThreadsReachTheService) {
   ThreadPoolAsio* pool = StartPool();
   std::thread([&] {
      // This thread has not enlisted, and both ways to the service refuse it with an exception
      // instead of returning null.
      EXPECT_THROW(pool->GetWorkBinder()->GetIoService(), WrongThreadException);
      EXPECT_THROW(GetCurrentWorkBinder(), WrongThreadException);
      EXPECT_EQ(pool->GetCurrentWorkQueue(), nullptr);
   }).join();
   // Null here too, although the fixture's thread is enlisted: the asio pool offers no current
   // work queue to either thread.
   EXPECT_EQ(pool->GetCurrentWorkQueue(), nullptr);
}

TEST(AsioPoolFactory, SwitchingTheFairPoolOffYieldsTheAsioPool) {
   Ref<Service::Config> config;
   Service::CreateScratchConfig(config);
   Ref<Service::Config::View> settings;
   config->GetView("pelion/threadPool", settings);
   settings->SetBool("fairThreadPool", false);
   Ref<ThreadPool> pool;
   GetSystemFactory()->CreateThreadPool(settings.Get(), pool);
   // The factory returns the general pool type; the cast tells which kind was built and is null
   // for the other one.
   auto* asio = dynamic_cast<ThreadPoolAsio*>(pool.Get());
   ASSERT_NE(asio, nullptr);
   ThreadTestFlag ran;
   ThreadPoolWorkBinder* binder = nullptr;
   pool->QueueWork([&] {
      // Has to be asked from within the work: this test has no fixture that enlists its thread,
      // and the call throws on a thread outside the pool.
      binder = GetCurrentWorkBinder();
      ran.Raise();
   });
   EXPECT_TRUE(ran.WaitFor(kMustHappen));
   EXPECT_EQ(binder, asio->GetWorkBinder());
   pool->Shutdown();
   // Enlisted threads hold references to the pool, so a count of 1, the test's own, means that
   // they have all let go.
   EXPECT_TRUE(WaitUntil([&] { return pool->GetRefCount() == 1; }));
}

} // namespace
