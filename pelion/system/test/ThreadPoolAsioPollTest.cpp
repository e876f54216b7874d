// Tests of the asio pool's descriptor watches.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/test/PoolTestSupport.h"
#include "testsupport/Waits.h"

#include <functional>
#include <string>
#include <unistd.h>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using KelTest::kMustHappen;
using KelTest::kMustNotHappen;
using KelTest::ThreadTestFlag;
using KelTest::WaitUntil;
using Testing::AsioPoolTest;

// A pipe closed at the end of the test.
class Pipe {
public:
   // An EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
   // constructor.
   Pipe() { EXPECT_EQ(pipe(ends), 0); }
   ~Pipe() {
      close(ends[0]);
      close(ends[1]);
   }
   // A copy would close the same two descriptors a second time, perhaps after they had been
   // reused.
   Pipe(const Pipe&) = delete;
   Pipe& operator=(const Pipe&) = delete;

   int ReadEnd() const { return ends[0]; }
   int WriteEnd() const { return ends[1]; }
   // The tests never read this byte, so the pipe stays readable from here on.
   void MakeReadable() const { EXPECT_EQ(write(ends[1], "x", 1), 1); }

private:
   int ends[2] = {-1, -1};
};

class PollTest : public AsioPoolTest {
protected:
   // Started while the fixture is built, before the test body. A test that changes the settings
   // therefore has to start another pool to see their effect.
   ThreadPoolAsio* pool = StartPool();
};

TEST_F(PollTest, WatchesFireOnceWhenTheDescriptorIsReady) {
   enum Side { kRead, kWrite };
   struct Case {
      const char* name;
      Side side;
      void (ThreadPoolAsio::*watch)(const Functor<void>&, int32_t, Ref<ScheduledItem>&);
   };
   const Case cases[] = {
       {"PollWork", kRead, &ThreadPoolAsio::PollWork},
       {"PollReadWork", kRead, &ThreadPoolAsio::PollReadWork},
       {"PollWriteWork", kWrite, &ThreadPoolAsio::PollWriteWork},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The flag goes up inside the callback, so the previous round's item may still be counted as
      // busy and would spoil the state compared below.
      ASSERT_TRUE(WaitUntilNothingRuns(pool));
      Pipe pipe;
      ThreadTestFlag fired;
      std::string state;
      Ref<ScheduledItem> item;
      (pool->*c.watch)(
          [&] {
             // Has to be taken inside the callback: the item no longer counts as busy once it has
             // returned.
             state = pool->ToString();
             fired.Raise();
          },
          c.side == kRead ? pipe.ReadEnd() : pipe.WriteEnd(), item);
      // Only the read side can be seen waiting; the write end of an empty pipe is ready at once.
      if (c.side == kRead) {
         EXPECT_FALSE(fired.WaitFor(kMustNotHappen)) << "fired before the pipe was readable";
         pipe.MakeReadable();
      }
      ASSERT_TRUE(fired.WaitFor(kMustHappen));
      EXPECT_NE(state.find("busy_io:0, busy_long:1]"), std::string::npos) << state;
      // False tells the caller that the callback was not prevented, as it has already run.
      EXPECT_FALSE(item->Cancel());
   }
}

TEST_F(PollTest, CompletionWatchesRunAsIoWorkWithoutAnError) {
   struct Case {
      const char* name;
      bool write;
   };
   for (const Case& c : {Case{"PollReadCompletion", false}, Case{"PollWriteCompletion", true}}) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(WaitUntilNothingRuns(pool));
      Pipe pipe;
      ThreadTestFlag fired;
      // Impossible starting values, so that the null and the 0 expected below must have come from
      // the callback.
      Exception* error = reinterpret_cast<Exception*>(1);
      int count = -1;
      std::string state;
      auto callback = [&](Exception* e, int n) {
         error = e;
         count = n;
         state = pool->ToString();
         fired.Raise();
      };
      Ref<ScheduledItem> item;
      if (c.write) {
         pool->PollWriteCompletion(callback, pipe.WriteEnd(), item);
      } else {
         pool->PollReadCompletion(callback, pipe.ReadEnd(), item);
         pipe.MakeReadable();
      }
      ASSERT_TRUE(fired.WaitFor(kMustHappen));
      EXPECT_EQ(error, nullptr);
      // The watch only reports readiness and moves no data, so the count is 0.
      EXPECT_EQ(count, 0);
      // Completions count as I/O work, while the plain watches in the test above count as long
      // work.
      EXPECT_NE(state.find("busy_io:1, busy_long:0]"), std::string::npos) << state;
   }
}

TEST_F(PollTest, ACancelledWatchNeverFires) {
   Pipe pipe;
   std::atomic<int> cancelledCalls{0};
   Ref<ScheduledItem> cancelled;
   pool->PollReadWork([&] { ++cancelledCalls; }, pipe.ReadEnd(), cancelled);
   EXPECT_TRUE(cancelled->Cancel());
   // Only the call that really stops the callback returns true.
   EXPECT_FALSE(cancelled->Cancel());

   // A later watch of the same descriptor fires; the cancelled one stays silent.
   ThreadTestFlag fired;
   Ref<ScheduledItem> later;
   pool->PollReadWork([&] { fired.Raise(); }, pipe.ReadEnd(), later);
   pipe.MakeReadable();
   ASSERT_TRUE(fired.WaitFor(kMustHappen));
   // Both watches were on the same descriptor, so its becoming readable would have set off the
   // first one as well, had it still been armed.
   EXPECT_EQ(cancelledCalls, 0);
   EXPECT_FALSE(later->Cancel());
}

TEST_F(PollTest, ContainersFillUpBeforeANewPollThreadStarts) {
   // Room for three watches besides the wake-up descriptor.
   control->maxFds = 4;
   // Tells this pool's poll threads apart from those of the fixture's pool, which have no prefix.
   settings->SetString("threadNamePrefix", "abc");
   ThreadPoolAsio* prefixed = StartPool();
   Pipe pipe;
   Ref<ScheduledItem> items[4];
   for (int i = 0; i < 3; ++i) {
      prefixed->PollReadWork([] {}, pipe.ReadEnd(), items[i]);
   }
   // Three watches and the wake-up descriptor make four, exactly the limit, so one thread serves
   // them all.
   ASSERT_TRUE(WaitUntil([&] { return control->CountNamed("abc-poll") == 1; }));
   int threadsBefore = control->Started();
   prefixed->PollReadWork([] {}, pipe.ReadEnd(), items[3]);
   // Checked without waiting, because the new thread is started within the call that needs it. Its
   // name appears only once it runs, hence the wait below.
   EXPECT_EQ(control->Started(), threadsBefore + 1);
   EXPECT_TRUE(WaitUntil([&] { return control->CountNamed("abc-poll") == 2; }));
   for (Ref<ScheduledItem>& item : items) {
      // Nothing was ever written to the pipe, so all four watches are still pending and can be
      // cancelled, whichever thread holds them.
      EXPECT_TRUE(item->Cancel());
   }
}

TEST_F(PollTest, AfterShutdownWatchesAreInert) {
   pool->Shutdown();
   Pipe pipe;
   int threadsBefore = control->Started();
   std::atomic<bool> ran{false};
   Ref<ScheduledItem> item;
   pool->PollWriteWork([&] { ran = true; }, pipe.WriteEnd(), item);
   EXPECT_EQ(control->Started(), threadsBefore) << "a poll thread started after shutdown";
   // The caller still gets an item after shutdown, and cancelling it succeeds because its callback
   // never ran.
   EXPECT_TRUE(item->Cancel());
   // Ends the pool's threads first, so that none is left to set `ran` after the check.
   StopPools();
   EXPECT_FALSE(ran);
}

TEST_F(PollTest, ShutdownEndsThePollThreads) {
   Pipe pipe;
   Ref<ScheduledItem> item;
   pool->PollReadWork([] {}, pipe.ReadEnd(), item);
   // Makes sure that the poll thread really exists before the shutdown that should end it.
   ASSERT_TRUE(WaitUntil([&] { return control->CountNamed("poll") == 1; }));
   StopPools();
   // The pool's threads, the poll thread among them, have ended; the watch never fired.
   EXPECT_TRUE(item->Cancel());
}

} // namespace
