// The named mutex: its owner record, its condition and the scope guards.
#include "qor/common/QorMutex.h"

#include "pelion/core/RWLock.h"
#include "pelion/core/SystemFactory.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorThreadData.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <thread>

namespace {

using Pelion::Ref;

TEST(QorMutex, ASecondLockByTheHolderPanicsNamingTheLock) {
   struct Case {
      const char* name;
      std::function<void(QorMutex&)> body;
   };
   // Every case ends in a lock by the thread that already holds the mutex, but gets there
   // differently. The last two show that the owner record is put back after the mutex was given up
   // for a while.
   const Case kCases[] = {
       {"Lock twice",
        [](QorMutex& mutex) {
           mutex.Lock();
           mutex.Lock();
        }},
       {"a guard in a guard",
        [](QorMutex& mutex) {
           QorLocker hold(mutex);
           // The two guard classes differ, yet both must run into the same check in the mutex.
           QorExclusiveLocker again(mutex);
        }},
       {"after a wait",
        [](QorMutex& mutex) {
           QorLocker hold(mutex);
           // Nobody signals, so this returns after about 1 ms with the mutex taken again. If the
           // wait did not restore the owner record, the next Lock would block instead of
           // panicking.
           mutex.Wait(1);
           mutex.Lock();
        }},
       {"after an unlocker's scope",
        [](QorMutex& mutex) {
           QorLocker hold(mutex);
           { QorUnlocker release(mutex); }
           // The unlocker's scope has ended and retaken the mutex, so this is again a second lock
           // by its holder.
           mutex.Lock();
        }},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      // Without the check the child blocks for ever and is killed at the deadline.
      KelTest::ChildResult child = KelTest::RunInChild(
          [&] {
             Ref<QorMutex> mutex(new QorMutex("relocked", 3, false));
             c.body(*mutex);
          },
          std::chrono::seconds(10));
      // An abort could have other causes, so the signal alone is not enough: the output must also
      // hold the message with the name given to this mutex.
      EXPECT_TRUE(child.AbortedBySignal(SIGABRT)) << child.status << "\n" << child.output;
      EXPECT_NE(child.output.find(
                    "[QorMutex::Lock] \"relocked\" locked again by the thread that holds it\n"),
                std::string::npos)
          << child.output;
   }
}

TEST(QorMutex, RecordsItsOwnerForTheHoldingThreadOnly) {
   Ref<QorMutex> mutex(new QorMutex("test", 5, false));
   EXPECT_EQ(mutex->GetName(), "test");
   EXPECT_EQ(mutex->GetLevel(), 5);
   EXPECT_FALSE(mutex->IsLockedByCurrentThread());
   mutex->Lock();
   EXPECT_TRUE(mutex->IsLockedByCurrentThread());
   // std::launch::async forces a thread of its own. A deferred call would run inside get() on the
   // thread that holds the mutex and answer true.
   EXPECT_FALSE(
       std::async(std::launch::async, [&] { return mutex->IsLockedByCurrentThread(); }).get());
   mutex->Unlock();
   EXPECT_FALSE(mutex->IsLockedByCurrentThread());
}

TEST(QorMutex, WaitTimesOutOrReturnsWhenSignalledHoldingTheMutexAgain) {
   Ref<QorMutex> mutex(new QorMutex("wait", 0, false));
   {
      QorLocker hold(*mutex);
      auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(mutex->Wait(50));
      // The limit is 45 ms for a wait of 50, which leaves room for timer rounding.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
      EXPECT_TRUE(mutex->IsLockedByCurrentThread());
      // A negative time comes back as not signalled, unlike Wait(0) below, which blocks until a
      // signal. Nobody signals here, so a wait without limit would hang the test.
      EXPECT_FALSE(mutex->Wait(-1));
   }
   // The first round wakes the waiter with Signal and the second with Broadcast, with fresh flags
   // for each.
   for (bool broadcast : {false, true}) {
      std::atomic<bool> waiting{false};
      std::atomic<bool> woken{false};
      std::thread waiter([&] {
         QorLocker hold(*mutex);
         // Set while the mutex is held, which is released next inside Wait. When the main thread
         // holds the mutex and sees this flag, the waiter has therefore already begun to wait, and
         // the signal is not lost.
         waiting = true;
         while (!woken) {
            // Wait(0) answers true only once signalled; the loop absorbs nothing else.
            EXPECT_TRUE(mutex->Wait(0));
            EXPECT_TRUE(mutex->IsLockedByCurrentThread());
            woken = true;
         }
      });
      while (!woken) {
         QorLocker hold(*mutex);
         if (waiting) {
            broadcast ? mutex->Broadcast() : mutex->Signal();
         }
         std::this_thread::yield();
      }
      // The waiter uses the flags of this round by reference, so it must be finished before they
      // go out of scope.
      waiter.join();
   }
}

TEST(QorLocker, UnlockerInsideALockerLeavesTheMutexHeld) {
   Ref<QorMutex> mutex(new QorMutex("nested", 0, false));
   {
      QorLocker hold(mutex.Get());
      {
         QorUnlocker release(*mutex);
         EXPECT_FALSE(mutex->IsLockedByCurrentThread());
         // Another thread really takes the mutex, so more than the owner record is tested: a mutex
         // still held would block here. The get() makes sure that thread has let go before the
         // unlocker takes the mutex back.
         EXPECT_TRUE(std::async(std::launch::async, [&] {
                        QorExclusiveLocker other(*mutex);
                        return mutex->IsLockedByCurrentThread();
                     }).get());
      }
      EXPECT_TRUE(mutex->IsLockedByCurrentThread());
   }
   // The outer guard has released the mutex once, although it was given up and retaken in between.
   EXPECT_FALSE(mutex->IsLockedByCurrentThread());
}

TEST(QorLocker, SharesAReadWriteLockWhileTheExclusiveGuardDoesNot) {
   Ref<Pelion::System::RWLock> lock;
   Pelion::System::GetSystemFactory()->CreateRWLock(1, lock);
   {
      QorLocker shared(*lock);
      EXPECT_TRUE(lock->IsReadLockedByCurrentThread());
      // The second reader gets in while the first still holds the lock. If QorLocker took it
      // exclusively, this get() would not return.
      EXPECT_TRUE(std::async(std::launch::async, [&] {
                     QorLocker other(*lock);
                     return lock->IsReadLockedByCurrentThread();
                  }).get());
   }
   std::promise<void> held;
   std::promise<void> release;
   std::atomic<bool> gotIn{false};
   std::thread writer([&] {
      // The writer stays inside its guard until the release promise is set, so the main thread
      // decides how long the lock is held.
      QorExclusiveLocker exclusive(*lock);
      EXPECT_TRUE(lock->IsWriteLockedByCurrentThread());
      held.set_value();
      release.get_future().wait();
   });
   // The reader starts after the writer is known to hold the lock; otherwise it could get in
   // first.
   held.get_future().wait();
   std::thread reader([&] {
      QorLocker shared(*lock);
      gotIn = true;
   });
   std::this_thread::sleep_for(KelTest::kMustNotHappen);
   EXPECT_FALSE(gotIn);
   // Must come before the joins: the writer waits for this promise and the reader waits for the
   // writer.
   release.set_value();
   writer.join();
   reader.join();
   EXPECT_TRUE(gotIn);
}

TEST(QorThreadData, CreateSeedsARecordAndDestroyLeavesNull) {
   // Runs on a thread of its own, so a record that the test thread may already have cannot disturb
   // the first check, and none is left behind there.
   std::async(std::launch::async, [] {
      EXPECT_EQ(QorThreadData::Get(), nullptr);
      QorThreadData::Create();
      QorThreadData* record = QorThreadData::Get();
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->currentOperation, nullptr);
      EXPECT_NE(record->randomState, 0u);
      QorThreadData::Destroy();
      EXPECT_EQ(QorThreadData::Get(), nullptr);
   }).get();
}

} // namespace
