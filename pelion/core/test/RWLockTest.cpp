// Tests of the read-write locks: kinds, fairness, re-entrant reads, upgrade and downgrade.
#include <gtest/gtest.h>

#include "pelion/core/RWLockableObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/FairRWLockImpl.h"
#include "pelion/system/RWLockObjImpl.h"
#include "pelion/system/RWLockWithTls.h"
#include "pelion/system/UnfairRWLockImpl.h"
#include "testsupport/Waits.h"

#include <atomic>
#include <csignal>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using KelTest::kMustHappen;
using KelTest::kMustNotHappen;
using KelTest::ThreadTestFlag;
using KelTest::WaitUntil;

using FairPlain = RWLockObjImpl<FairRWLockImpl>;
using FairTracked = RWLockObjImpl<RWLockWithTls<FairRWLockImpl>>;
using UnfairTracked = RWLockObjImpl<RWLockWithTls<UnfairRWLockImpl>>;

// A thread that takes one hold and keeps it until told to let go.
class Holder {
public:
   enum Mode { kRead, kWrite };

   // The thread uses the lock by reference, so the lock must outlive the Holder. Construction does
   // not wait for the hold; a test that needs it waits for `acquired`.
   Holder(const RWLock& lock, Mode mode)
       : thread([this, &lock, mode] {
            if (mode == kRead) {
               lock.LockRead();
            } else {
               lock.LockWrite();
            }
            acquired.Raise();
            release.WaitFor(kMustHappen);
            releasing.Raise();
            lock.Unlock();
         }) {}
   // Raises `release` first so that join need not sit out the thread's own wait. The thread must
   // be able to get its hold by then: while another hold blocks it, it never reaches `release` and
   // join does not return.
   ~Holder() {
      release.Raise();
      thread.join();
   }

   ThreadTestFlag acquired;
   ThreadTestFlag release;
   // Raised just before the hold goes, so whoever gets the lock next sees it raised.
   ThreadTestFlag releasing;

private:
   // Declared last on purpose of order: members are built in declaration order, so the flags exist
   // before the thread starts to use them.
   std::thread thread;
};

// Kind 0 gives the unfair tracked lock, 1 and 3 the fair tracked one. Kind 2 gives the plain fair
// lock, and so do the other values tried, 4 and -1.
TEST(RWLockFactory, KindChoosesTheLock) {
   struct Case {
      int32_t kind;
      // A reference, because type_info objects cannot be copied.
      const std::type_info& type;
   };
   const Case cases[] = {
       {0, typeid(UnfairTracked)}, {1, typeid(FairTracked)}, {3, typeid(FairTracked)},
       {2, typeid(FairPlain)},     {4, typeid(FairPlain)},   {-1, typeid(FairPlain)},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      Ref<RWLock> lock;
      GetSystemFactory()->CreateRWLock(c.kind, lock);
      ASSERT_TRUE(lock);
      // Dereferencing makes typeid report the dynamic type of the object, not the RWLock
      // interface.
      EXPECT_EQ(typeid(*lock), c.type);
   }
}

// The plain fair lock does not answer whether the caller is a reader. Both queries abort with a
// message that names the implementation, so callers must not use them on kind 2.
TEST(RWLockDeathTest, UntrackedLockStopsTheProcessOnReadQueries) {
   // This style runs the test binary afresh for the child instead of carrying on from a bare fork,
   // which matters when other threads may exist.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Ref<RWLock> lock;
   GetSystemFactory()->CreateRWLock(2, lock);
   EXPECT_EXIT(lock->IsReadLockedByCurrentThread(), testing::KilledBySignal(SIGABRT),
               "NOT_IMPLEMENTED .*FairRWLockImpl");
   EXPECT_EXIT(lock->IsNotLockedByCurrentThread(), testing::KilledBySignal(SIGABRT),
               "NOT_IMPLEMENTED .*FairRWLockImpl");
}

// The suites sort the tests by what a lock must offer: this one holds for all three locks,
// TrackedRWLock needs the read queries, and FairRWLock needs readers to queue behind a waiting
// writer.
template <typename Lock> class AnyRWLock : public testing::Test {};
using AllLocks = testing::Types<FairPlain, FairTracked, UnfairTracked>;
TYPED_TEST_SUITE(AnyRWLock, AllLocks);

// FairPlain is left out because its read queries abort.
template <typename Lock> class TrackedRWLock : public testing::Test {};
using TrackedLocks = testing::Types<FairTracked, UnfairTracked>;
TYPED_TEST_SUITE(TrackedRWLock, TrackedLocks);

template <typename Lock> class FairRWLock : public testing::Test {};
using FairLocks = testing::Types<FairPlain, FairTracked>;
TYPED_TEST_SUITE(FairRWLock, FairLocks);

TYPED_TEST(FairRWLock, ReaderQueuesBehindAWaitingWriter) {
   Ref<TypeParam> lock(new TypeParam());
   lock->LockRead();
   Holder writer(*lock, Holder::kWrite);
   // The writer has to be queued before the reader starts; otherwise the reader could get in first
   // and the test would say nothing about order.
   ASSERT_TRUE(WaitUntil([&] { return lock->HasWriterWaitingForReaders(); }));
   Holder reader(*lock, Holder::kRead);
   EXPECT_FALSE(reader.acquired.WaitFor(kMustNotHappen));

   lock->Unlock();
   ASSERT_TRUE(writer.acquired.WaitFor(kMustHappen));
   // The writer has the lock and has not been told to let go, so the reader must still be waiting.
   EXPECT_FALSE(reader.acquired.IsRaised());
   writer.release.Raise();
   ASSERT_TRUE(reader.acquired.WaitFor(kMustHappen));
   // The writer raises this flag before it unlocks. Seeing it raised once the reader is in shows
   // that the reader came after the writer.
   EXPECT_TRUE(writer.releasing.IsRaised());
}

// The opposite of the fair locks: a new reader joins the present one although a writer is already
// waiting.
TEST(UnfairRWLock, ReaderPassesAWaitingWriter) {
   Ref<UnfairTracked> lock(new UnfairTracked());
   lock->LockRead();
   Holder writer(*lock, Holder::kWrite);
   ASSERT_TRUE(WaitUntil([&] { return lock->HasWriterWaitingForReaders(); }));
   Holder reader(*lock, Holder::kRead);
   ASSERT_TRUE(reader.acquired.WaitFor(kMustHappen));
   EXPECT_FALSE(writer.acquired.IsRaised());

   lock->Unlock();
   // The first read hold is gone, but the second still keeps the writer out until `reader` lets
   // go.
   EXPECT_FALSE(writer.acquired.WaitFor(kMustNotHappen));
   reader.release.Raise();
   ASSERT_TRUE(writer.acquired.WaitFor(kMustHappen));
   EXPECT_TRUE(reader.releasing.IsRaised());
}

// Two LockRead calls need two Unlock calls. After the first Unlock one hold is left, so the thread
// still counts as a reader and the writer stays blocked; the second lets the writer in.
TYPED_TEST(TrackedRWLock, ReadHoldsNestOnOneThread) {
   Ref<TypeParam> lock(new TypeParam());
   lock->LockRead();
   lock->LockRead();
   Holder writer(*lock, Holder::kWrite);
   ASSERT_TRUE(WaitUntil([&] { return lock->HasWriterWaitingForReaders(); }));

   lock->Unlock();
   EXPECT_TRUE(lock->IsReadLockedByCurrentThread());
   EXPECT_FALSE(writer.acquired.WaitFor(kMustNotHappen));
   lock->Unlock();
   EXPECT_TRUE(lock->IsNotLockedByCurrentThread());
   EXPECT_TRUE(writer.acquired.WaitFor(kMustHappen));
}

TYPED_TEST(TrackedRWLock, QueriesAnswerForTheCallingThreadOnly) {
   Ref<TypeParam> lock(new TypeParam());
   struct Answers {
      bool read, write, notLocked;
   };
   auto ask = [&] {
      return Answers{lock->IsReadLockedByCurrentThread(), lock->IsWriteLockedByCurrentThread(),
                     lock->IsNotLockedByCurrentThread()};
   };
   auto askElsewhere = [&] {
      Answers answers;
      // The join comes before `answers` is read, so the other thread has finished writing it.
      std::thread([&] { answers = ask(); }).join();
      return answers;
   };
   auto expect = [](Answers got, Answers want) {
      EXPECT_EQ(got.read, want.read);
      EXPECT_EQ(got.write, want.write);
      EXPECT_EQ(got.notLocked, want.notLocked);
   };

   expect(ask(), {false, false, true});
   lock->LockRead();
   expect(ask(), {true, false, false});
   // The lock is held, yet the other thread gets "not locked", because the answer concerns the
   // holds of the thread that asks.
   expect(askElsewhere(), {false, false, true});
   lock->Unlock();
   lock->LockWrite();
   expect(ask(), {false, true, false});
   // The same goes for a write hold, which excludes the other thread but is not reported as its
   // own.
   expect(askElsewhere(), {false, false, true});
   lock->Unlock();
   expect(ask(), {false, false, true});
}

// Two readers that each waited for the other to leave would deadlock. So one TryUpgrade has to be
// refused, and the other succeeds after the refused reader has unlocked.
TYPED_TEST(TrackedRWLock, OnlyOneOfTwoUpgradingReadersWins) {
   Ref<TypeParam> lock(new TypeParam());
   std::atomic<int> readers{0};
   std::atomic<int> wins{0};
   ThreadTestFlag loserReleasing;
   auto upgrade = [&] {
      lock->LockRead();
      ++readers;
      // Both threads must hold the lock for reading before either tries to upgrade. Without this
      // meeting point one could upgrade and unlock before the other began, and both would win.
      ASSERT_TRUE(WaitUntil([&] { return readers.load() == 2; }));
      if (lock->TryUpgrade()) {
         // Only possible once the other reader has let go.
         EXPECT_TRUE(loserReleasing.IsRaised());
         EXPECT_TRUE(lock->IsWriteLockedByCurrentThread());
         EXPECT_FALSE(lock->IsReadLockedByCurrentThread());
         ++wins;
      } else {
         EXPECT_TRUE(lock->IsReadLockedByCurrentThread());
         // Raised while the read hold is still there, so the winner, which has to wait for that
         // hold to go, is sure to see it.
         loserReleasing.Raise();
      }
      // One Unlock fits both outcomes: it ends the write hold of the winner or the read hold that
      // the loser kept.
      lock->Unlock();
      EXPECT_TRUE(lock->IsNotLockedByCurrentThread());
   };
   std::thread first(upgrade);
   std::thread second(upgrade);
   first.join();
   second.join();
   EXPECT_EQ(wins.load(), 1);
   EXPECT_TRUE(loserReleasing.IsRaised());
}

// The waiting writer does not make TryUpgrade fail or wait. The sole reader turns into the writer
// at once, and the queued writer gets its turn after the Unlock.
TYPED_TEST(AnyRWLock, UpgradeGetsAheadOfAWaitingWriter) {
   Ref<TypeParam> lock(new TypeParam());
   lock->LockRead();
   Holder writer(*lock, Holder::kWrite);
   ASSERT_TRUE(WaitUntil([&] { return lock->HasWriterWaitingForReaders(); }));

   ASSERT_TRUE(lock->TryUpgrade());
   EXPECT_TRUE(lock->IsWriteLockedByCurrentThread());
   EXPECT_FALSE(writer.acquired.IsRaised());
   lock->Unlock();
   EXPECT_TRUE(writer.acquired.WaitFor(kMustHappen));
}

// After Downgrade another reader can join, while a new writer must wait. The writer gets in once
// both read holds are gone, which takes a single Unlock here and one from `reader`.
TYPED_TEST(AnyRWLock, DowngradeLeavesOneReadHoldThatOneUnlockReleases) {
   Ref<TypeParam> lock(new TypeParam());
   lock->LockWrite();
   lock->Downgrade();
   EXPECT_FALSE(lock->IsWriteLockedByCurrentThread());
   Holder reader(*lock, Holder::kRead);
   ASSERT_TRUE(reader.acquired.WaitFor(kMustHappen));

   Holder writer(*lock, Holder::kWrite);
   EXPECT_FALSE(writer.acquired.WaitFor(kMustNotHappen));
   lock->Unlock();
   reader.release.Raise();
   EXPECT_TRUE(writer.acquired.WaitFor(kMustHappen));
}

// The per-thread record has to change with the hold: from write to read at Downgrade, then to
// nothing at Unlock.
TYPED_TEST(TrackedRWLock, DowngradedHoldIsTrackedAsARead) {
   Ref<TypeParam> lock(new TypeParam());
   lock->LockWrite();
   lock->Downgrade();
   EXPECT_TRUE(lock->IsReadLockedByCurrentThread());
   EXPECT_FALSE(lock->IsWriteLockedByCurrentThread());
   lock->Unlock();
   EXPECT_TRUE(lock->IsNotLockedByCurrentThread());
}

// Readers, writers, upgraders and downgraders at once: every reader must see the two
// counters equal and no increment may be lost.
TYPED_TEST(AnyRWLock, MixedLoadKeepsItsInvariant) {
   // The two counters are plain longs, so nothing but the lock keeps threads apart on them. The
   // atomics count independently of the lock and give the numbers to compare with.
   Ref<TypeParam> lock(new TypeParam());
   long first = 0;
   long second = 0;
   std::atomic<long> writes{0};
   std::atomic<long> torn{0};
   auto check = [&] {
      if (first != second) {
         ++torn;
      }
   };
   auto write = [&] {
      ++first;
      ++second;
      ++writes;
   };
   auto work = [&](int seed) {
      for (int i = 0; i < 4000; ++i) {
         // The seed shifts the start of the cycle, so neighbouring threads do different work at
         // the same step: thread 0 begins with a read, thread 1 with a write. Over 4000 rounds a
         // thread goes through each case 1000 times.
         switch ((i + seed) % 4) {
         case 0:
            lock->LockRead();
            check();
            lock->Unlock();
            break;
         case 1:
            lock->LockWrite();
            write();
            lock->Unlock();
            break;
         case 2:
            lock->LockRead();
            check();
            // A refused upgrade leaves the read hold in place, so nothing may be written, and the
            // Unlock below is due either way.
            if (lock->TryUpgrade()) {
               write();
            }
            lock->Unlock();
            break;
         default:
            lock->LockWrite();
            write();
            lock->Downgrade();
            // Runs under the read hold that Downgrade left, so no writer can come between the
            // write and this check.
            check();
            lock->Unlock();
            break;
         }
      }
   };
   std::vector<std::thread> threads;
   for (int t = 0; t < 6; ++t) {
      threads.emplace_back(work, t);
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   // With the threads joined, the counters can be read without the lock. Their final value is not
   // fixed: cases 1 and 3 give 6 * 2000 = 12000 writes, and upgrades add up to 6000 more,
   // depending on how many succeed. Hence the comparison with `writes`.
   EXPECT_EQ(torn.load(), 0);
   EXPECT_EQ(first, writes.load());
   EXPECT_EQ(second, writes.load());
}

class GuardedCounter : public RWLockableObjectImpl {
public:
   explicit GuardedCounter(int32_t kind) : RWLockableObjectImpl(kind) {}
};

// Kind 3 is tested for nested reads and for the read queries, which need a tracked lock. Kind 2 is
// asked about writing alone, since the plain fair lock aborts on the read queries.
TEST(RWLockableObjectImpl, ForwardsToALockOfItsKind) {
   Ref<GuardedCounter> tracked(new GuardedCounter(3));
   tracked->LockRead();
   tracked->LockRead();
   EXPECT_TRUE(tracked->IsReadLockedByCurrentThread());
   tracked->Unlock();
   tracked->Unlock();
   EXPECT_TRUE(tracked->IsNotLockedByCurrentThread());
   tracked->LockWrite();
   EXPECT_TRUE(tracked->IsWriteLockedByCurrentThread());
   tracked->Unlock();

   Ref<GuardedCounter> plain(new GuardedCounter(2));
   plain->LockWrite();
   EXPECT_TRUE(plain->IsWriteLockedByCurrentThread());
   plain->Unlock();
   EXPECT_FALSE(plain->IsWriteLockedByCurrentThread());
}

} // namespace
