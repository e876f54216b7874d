// Tests of threads: the current thread, its slots, sleeping and descriptor waits.
#include <gtest/gtest.h>

#include "pelion/core/Clock.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Thread.h"
#include "pelion/core/ThreadLocalKey.h"
#include "testsupport/DefaultLogCapture.h"

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

using namespace Pelion;
using namespace Pelion::System;

// Counts its own destruction.
class Tracked : public ObjectImpl {
public:
   explicit Tracked(std::atomic<int>& destroyed) : destroyed(destroyed) {}
   ~Tracked() override { ++destroyed; }

private:
   // The counter belongs to the test and must outlive the object; it is atomic because the object
   // can be destroyed on another thread.
   std::atomic<int>& destroyed;
};

// A key of the process registry for one test.
class ScopedKey {
public:
   ScopedKey() : key(AllocThreadLocalKey()) {}
   ~ScopedKey() { FreeThreadLocalKey(key); }
   // Constant, so the destructor frees exactly the key that was allocated.
   const uint32_t key;
};

TEST(ThreadPosix, CurrentThreadIsMadeOnceAndReleasedWhenItsThreadEnds) {
   EXPECT_EQ(GetCurrentThread(), GetCurrentThread());
   ScopedKey slot;
   std::atomic<int> destroyed{0};
   Ref<Thread> other;
   std::thread([&] {
      // Keeps the Thread object alive beyond its system thread, so that the main thread can
      // examine what is left of it.
      other = GetCurrentThread();
      EXPECT_EQ(other.Get(), GetCurrentThread());
      // The slot ends up with the only reference to the new object, so emptying the slot destroys
      // it.
      other->SetThreadLocal(slot.key, new Tracked(destroyed));
   }).join();
   ASSERT_TRUE(other);
   EXPECT_NE(other.Get(), GetCurrentThread());
   // Only our reference is left, and the thread's slots went with it.
   EXPECT_EQ(other->GetRefCount(), 1);
   EXPECT_EQ(destroyed.load(), 1);
   EXPECT_EQ(other->GetThreadLocal(slot.key), nullptr);
}

TEST(ThreadPosix, SlotsKeepOneReferenceUntilReplaced) {
   ScopedKey slot;
   Thread* thread = GetCurrentThread();
   std::atomic<int> destroyed{0};
   Ref<Tracked> object(new Tracked(destroyed));
   thread->SetThreadLocal(slot.key, object.Get());
   EXPECT_EQ(thread->GetThreadLocal(slot.key), object.Get());
   // One reference is held by `object`, the other by the slot.
   EXPECT_EQ(object->GetRefCount(), 2);
   thread->SetThreadLocal(slot.key, nullptr);
   EXPECT_EQ(thread->GetThreadLocal(slot.key), nullptr);
   EXPECT_EQ(object->GetRefCount(), 1);

   // An index beyond the table reads as empty.
   EXPECT_EQ(thread->GetThreadLocal(kThreadLocalIndexMask - 1), nullptr);
}

// Frees a key while the thread still holds an object under it. The next key with the same index
// has a newer generation, so storing under it uncovers the leftover, which is logged and released.
TEST(ThreadPosix, LeftoverOfAFreedKeyIsReportedAndReplaced) {
   Thread* thread = GetCurrentThread();
   std::atomic<int> destroyed{0};
   uint32_t freed = AllocThreadLocalKey();
   thread->SetThreadLocal(freed, new Tracked(destroyed));
   // The text has to be taken now, because the object is gone by the time the log line is
   // compared.
   std::string leftover = thread->GetThreadLocal(freed)->ToString();
   FreeThreadLocalKey(freed);
   ScopedKey reused;
   // The rest depends on the index being reused; with another index there would be no leftover to
   // find.
   ASSERT_EQ(GetThreadLocalIndex(reused.key), GetThreadLocalIndex(freed));
   // Capturing starts before the store that writes the log line.
   KelTest::DefaultLogCapture log;

   Ref<Tracked> replacement(new Tracked(destroyed));
   thread->SetThreadLocal(reused.key, replacement.Get());
   // Only the leftover was destroyed; the replacement is still referenced.
   EXPECT_EQ(destroyed.load(), 1);
   EXPECT_EQ(thread->GetThreadLocal(reused.key), replacement.Get());
   // The slot now carries the current generation, so neither storing again nor clearing may log;
   // the single line expected below proves it.
   thread->SetThreadLocal(reused.key, replacement.Get());
   // Empties the slot before the key is freed, so this test leaves no leftover behind for a later
   // one.
   thread->SetThreadLocal(reused.key, nullptr);

   std::vector<std::string> lines = log.Find("Found leaked TLS object");
   ASSERT_EQ(lines.size(), 1u) << log.Text();
   EXPECT_NE(lines[0].find(" error "), std::string::npos) << lines[0];
   EXPECT_NE(lines[0].find(FormatString(
                 "Found leaked TLS object at index %1. Expected version=%2, found version=%3, "
                 "found object=%4",
                 GetThreadLocalIndex(freed), GetThreadLocalGeneration(reused.key),
                 GetThreadLocalGeneration(freed), leftover)),
             std::string::npos)
       << lines[0];
}

TEST(ThreadPosix, SleepWaitsAtLeastTheTimeGiven) {
   uint64_t start = GetMonotonicTime();
   GetCurrentThread()->Sleep(2000);
   // Sleep time and clock are both in microseconds, so they compare directly.
   EXPECT_GE(GetMonotonicTime() - start, 2000u);
   // A negative time must return instead of blocking; a hang here would be the failure.
   GetCurrentThread()->Sleep(-1);
}

// A pipe whose write end can be closed ahead of the read end, which lets a test produce end of
// file.
class Pipe {
public:
   Pipe() { EXPECT_EQ(pipe(ends), 0); }
   ~Pipe() {
      CloseWrite();
      close(ends[0]);
   }
   int ReadEnd() const { return ends[0]; }
   void Write() { EXPECT_EQ(write(ends[1], "x", 1), 1); }
   void CloseWrite() {
      if (ends[1] >= 0) {
         close(ends[1]);
         // Marks the end as closed, so the destructor does not close the same number again, which
         // might belong to another descriptor by then.
         ends[1] = -1;
      }
   }

private:
   int ends[2] = {-1, -1};
};

TEST(ThreadPosix, WaitForReadAnswersReadableOrTimeOut) {
   struct Case {
      const char* name;
      bool write;
      bool closeWriter;
      // In microseconds; the cases with -1 have something to report at once, so they do not depend
      // on a time limit.
      int64_t timeoutUs;
      // A closed writer counts as readable, because a read would return at once with end of file.
      bool readable;
   };
   const Case cases[] = {
       {"empty, under a millisecond", false, false, 999, false},
       {"empty, 20 ms", false, false, 20000, false},
       {"data", true, false, -1, true},
       {"writer gone", false, true, -1, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Pipe pipe;
      if (c.write) {
         pipe.Write();
      }
      if (c.closeWriter) {
         pipe.CloseWrite();
      }
      uint64_t start = GetMonotonicTime();
      EXPECT_EQ(GetCurrentThread()->WaitForRead(pipe.ReadEnd(), c.timeoutUs), c.readable);
      if (!c.readable) {
         // The wait is only held to whole milliseconds: 999 / 1000 * 1000 gives 0, while 20000
         // stays 20000.
         EXPECT_GE(GetMonotonicTime() - start, static_cast<uint64_t>(c.timeoutUs / 1000 * 1000));
      }
   }
   Pipe ready;
   ready.Write();
   // Without a time-out argument the wait has to end because data is already there.
   GetCurrentThread()->WaitForRead(ready.ReadEnd());
}

TEST(ThreadPosix, ThreadsAreUsable) {
   EXPECT_TRUE(AreThreadsUsable());
}

} // namespace
