// Tests of conditions, waitable objects and the monotonic deadlines of their timed waits.
#include "pelion/system/Condition.h"
#include "pelion/core/Clock.h"
#include "pelion/core/MonotonicDeadline.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/NativeCondition.h"
#include "pelion/core/StackAllocated.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/WaitableObjectImpl.h"
#include "pelion/system/test/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;

// Checks timed waiting from the bottom up: the arithmetic of deadlines, the native condition, the
// Condition made by the system factory, and a waitable object that carries its own lock. Timeouts
// are in microseconds and are measured on the monotonic clock, which one test replaces by a manual
// one. Tests with several threads keep their counters under the same mutex the condition waits on,
// so that seeing a counter change also tells where the waiting threads are.
constexpr int64_t kLongUs = 10'000'000; // a bound for waits that should end much sooner

TEST(MonotonicDeadline, DeadlineAfterAddsAndSaturates) {
   struct Case {
      uint64_t now;
      int64_t timeout;
      uint64_t want;
   };
   // The ceiling is taken from the function itself, so the table tests that results stop there
   // without fixing its value. A time of max - 1 plus 10 would pass it and is held at max; a
   // negative timeout counts as zero.
   const uint64_t max = DeadlineAfter(0, std::numeric_limits<int64_t>::max());
   const Case cases[] = {
       {1000, 2500, 3500},
       {1000, 0, 1000},
       {1000, -5, 1000},
       {0, std::numeric_limits<int64_t>::max(), max},
       {std::numeric_limits<uint64_t>::max(), 1, max},
       {max - 1, 10, max},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.timeout);
      EXPECT_EQ(DeadlineAfter(c.now, c.timeout), c.want);
   }
   // Even the latest deadline must convert to a valid timespec, with positive seconds and
   // nanoseconds below one billion.
   timespec end = ToMonotonicTimespec(max);
   EXPECT_GT(end.tv_sec, 0);
   EXPECT_LT(end.tv_nsec, 1000000000);
}

TEST(MonotonicDeadline, ToTimespecSplitsMicroseconds) {
   struct Case {
      uint64_t us;
      time_t sec;
      long nsec;
   };
   // For example, 2500001 microseconds are 2 seconds and 500001 microseconds, hence 500001000
   // nanoseconds.
   const Case cases[] = {
       {0, 0, 0}, {1, 0, 1000}, {999999, 0, 999999000}, {1000000, 1, 0}, {2500001, 2, 500001000},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.us);
      timespec t = ToMonotonicTimespec(c.us);
      EXPECT_EQ(t.tv_sec, c.sec);
      EXPECT_EQ(t.tv_nsec, c.nsec);
   }
}

// A monotonic deadline handed to a condition on another clock would have passed long ago (or
// lie far ahead); the wait must last as long as the monotonic clock says.
TEST(NativeCondition, TimedWaitRunsOnTheMonotonicClock) {
   NativeMutex mutex;
   NativeCondition condition;
   NativeMutexLocker locker(mutex);
   uint64_t start = GetMonotonicTime();
   uint64_t deadline = start + 30000;
   // True means that the wait ended before the deadline, as a spurious wake-up may cause, so the
   // loop waits again until it gets false.
   while (condition.WaitUntil(mutex, deadline)) {
   }
   uint64_t end = GetMonotonicTime();
   EXPECT_GE(end, deadline);
   EXPECT_LT(end - start, static_cast<uint64_t>(kLongUs));
   // A wait that times out must still take the mutex back before returning.
   EXPECT_TRUE(mutex.IsLockedByCurrentThread());
}

// Counts the calls so that a test sees whether a wait gave the lock up.
class CountingLock : public LockableObject, public StackAllocated {
public:
   CountingLock() { GetSystemFactory()->CreateMutex(mutex); }
   void Lock() const override {
      mutex->Lock();
      // Counted after locking here and before unlocking below, so both counters change while the
      // mutex is held.
      ++locks;
   }
   void Unlock() const override {
      ++unlocks;
      mutex->Unlock();
   }
   bool IsLockedByCurrentThread() const override { return mutex->IsLockedByCurrentThread(); }

   Ref<Mutex> mutex;
   // Mutable because Lock and Unlock are const in the interface.
   mutable std::atomic<int> locks{0};
   mutable std::atomic<int> unlocks{0};
};

Ref<Condition> NewCondition() {
   Ref<Condition> condition;
   GetSystemFactory()->CreateCondition(condition);
   return condition;
}

TEST(ConditionPosix, ShortAndNegativeTimeouts) {
   CountingLock lock;
   Ref<Condition> condition = NewCondition();
   MutexLocker locker(lock);

   EXPECT_FALSE(condition->TimedWait(lock, -1));
   // A negative timeout returns without touching the lock, so other threads get no chance to
   // enter.
   EXPECT_EQ(lock.unlocks, 0); // never released

   EXPECT_FALSE(condition->TimedWait(lock, 0));
   // A zero timeout still gives the lock up and takes it back. The two locks counted are the
   // locker's and the one at the end of the wait.
   EXPECT_EQ(lock.unlocks, 1);
   EXPECT_EQ(lock.locks, 2);
   EXPECT_TRUE(lock.IsLockedByCurrentThread());

   uint64_t start = GetMonotonicTime();
   EXPECT_FALSE(condition->TimedWait(lock, 20000));
   EXPECT_GE(GetMonotonicTime() - start, 20000u);
}

// A minute's wait on a manual clock ends as soon as the clock has passed it.
TEST(ConditionPosix, TimedWaitEndsWhenAManualClockPassesIt) {
   Testing::ManualClock clock;
   // Must be in place before the waiter starts, so that its deadline is computed on the manual
   // clock. The test's own limit uses the steady clock, which Advance does not move.
   ScopedMonotonicClock useClock(clock);
   CountingLock lock;
   Ref<Condition> condition = NewCondition();
   const auto start = std::chrono::steady_clock::now();
   // The value -1 means still waiting; the loop below advances the clock until the waiter stores 0
   // or 1.
   std::atomic<int> result{-1};
   std::thread waiter([&] {
      MutexLocker locker(lock);
      result = condition->TimedWait(lock, 60 * 1000 * 1000) ? 1 : 0;
   });
   // Minutes pass until the waiter, however late it began, has seen its minute go by.
   while (result < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      clock.Advance(60 * 1000 * 1000);
      std::this_thread::yield();
   }
   waiter.join();
   EXPECT_EQ(result, 0);
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ConditionPosix, SignalIsNotRememberedWithoutWaiter) {
   CountingLock lock;
   Ref<Condition> condition = NewCondition();
   condition->Signal();
   condition->Broadcast();
   MutexLocker locker(lock);
   EXPECT_FALSE(condition->TimedWait(lock, 20000));
}

// Waiters announce themselves under the lock; once the signaller holds the lock after
// that, each of them is inside the condition.
class WaiterGroup {
public:
   explicit WaiterGroup(Ref<Condition> wake) : wake(std::move(wake)) {
      GetSystemFactory()->CreateMutex(mutex);
      announced = NewCondition();
   }

   void Start(int count) {
      for (int i = 0; i < count; ++i) {
         threads.emplace_back([this] {
            MutexLocker locker(*mutex);
            ++waiting;
            announced->Signal();
            // The long timeout turns a lost signal into a count in timedOut instead of a test that
            // hangs. The wait gives the mutex up, which lets the test thread see the raised count.
            bool released = wake->TimedWait(*mutex, kLongUs);
            --waiting;
            // Both counters change under one hold of the lock, so a thread that sees woken rise
            // also sees waiting already lowered.
            released ? ++woken : ++timedOut;
            announced->Signal();
         });
      }
   }
   // Waits, under the caller's lock, until `done` holds.
   template <typename Done> bool WaitFor(Done done) {
      // The deadline is fixed once and the remaining time recomputed on each pass, so
      // announcements that do not fulfil the condition cannot stretch the wait.
      uint64_t deadline = GetMonotonicTime() + kLongUs;
      while (!done()) {
         uint64_t now = GetMonotonicTime();
         if (now >= deadline) {
            return false;
         }
         announced->TimedWait(*mutex, static_cast<int64_t>(deadline - now));
      }
      return true;
   }
   // The caller must not hold the mutex, since woken threads need it to leave their wait.
   void Join() {
      for (auto& thread : threads) {
         thread.join();
      }
   }

   Ref<Mutex> mutex;
   Ref<Condition> wake;
   Ref<Condition> announced;
   int waiting = 0;
   int woken = 0;
   int timedOut = 0;
   std::vector<std::thread> threads;
};

TEST(ConditionPosix, SignalReleasesOneWaiter) {
   WaiterGroup group(NewCondition());
   group.Start(2);
   {
      MutexLocker locker(*group.mutex);
      ASSERT_TRUE(group.WaitFor([&] { return group.waiting == 2; }));
      group.wake->Signal();
      ASSERT_TRUE(group.WaitFor([&] { return group.woken == 1; }));
      // One signal must leave the other waiter inside the condition.
      EXPECT_EQ(group.waiting, 1);
      group.wake->Signal();
      ASSERT_TRUE(group.WaitFor([&] { return group.woken == 2; }));
   }
   group.Join();
   EXPECT_EQ(group.timedOut, 0);
}

TEST(ConditionPosix, BroadcastReleasesEveryoneWaitingThen) {
   WaiterGroup group(NewCondition());
   group.Start(3);
   MutexLocker locker(*group.mutex);
   ASSERT_TRUE(group.WaitFor([&] { return group.waiting == 3; }));
   group.wake->Broadcast();
   ASSERT_TRUE(group.WaitFor([&] { return group.woken == 3; }));
   // A fourth waiter arriving afterwards finds no release left.
   EXPECT_FALSE(group.wake->TimedWait(*group.mutex, 20000));
   // Released by hand so that the waiters can finish and be joined, then taken again because the
   // locker's destructor will unlock it.
   group.mutex->Unlock();
   group.Join();
   group.mutex->Lock();
   EXPECT_EQ(group.timedOut, 0);
}

class Mailbox : public WaitableObjectImpl {
public:
   void Put(int value) {
      MutexLocker locker(this);
      // Zero marks an empty mailbox, so only other values can be handed over.
      item = value;
      Signal();
   }
   int Take() {
      MutexLocker locker(this);
      // Testing the item before waiting makes a Put that came first work, although its signal
      // found no waiter. After ten seconds without one, Take returns -1.
      while (item == 0) {
         if (!TimedWait(kLongUs)) {
            return -1;
         }
      }
      return item;
   }

private:
   int item = 0;
};

TEST(WaitableObjectImpl, WaitsOnItsOwnLock) {
   Ref<Mailbox> mailbox(new Mailbox());
   int got = 0;
   std::thread taker([&] { got = mailbox->Take(); });
   mailbox->Put(7);
   taker.join();
   EXPECT_EQ(got, 7);
   MutexLocker locker(mailbox.Get());
   // No signal is left over from Put, so even a zero wait reports a timeout.
   EXPECT_FALSE(mailbox->TimedWait(0));
}

} // namespace
