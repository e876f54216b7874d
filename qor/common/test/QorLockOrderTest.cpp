// The order of the named locks: a thread takes one only below the level of every named lock it
// holds; test and sanitizer builds panic naming both locks, the release build lets it pass.
#include "qor/common/QorLocker.h"
#include "qor/common/QorMutex.h"
#include "testsupport/ForkedChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace {

using Pelion::Ref;

Ref<QorMutex> Named(const char* name, int32_t level) {
   return Ref<QorMutex>(new QorMutex(name, level, false));
}

TEST(QorLockOrder, ALockNotBelowEveryHeldOnePanicsNamingBoth) {
   struct Case {
      const char* name;
      std::function<void()> body;
      // The panic's text after its tag.
      const char* message;
   };
   const Case kCases[] = {
       {"one level",
        [] {
           Ref<QorMutex> first = Named("first", 3), second = Named("second", 3);
           QorLocker a(*first);
           QorLocker b(*second);
        },
        "\"second\" (level 3) taken while holding \"first\" (level 3)"},
       {"a higher level",
        [] {
           Ref<QorMutex> low = Named("low", -10), high = Named("high", 0);
           QorLocker a(*low);
           QorExclusiveLocker b(*high);
        },
        "\"high\" (level 0) taken while holding \"low\" (level -10)"},
       {"below the first but not the second",
        [] {
           Ref<QorMutex> top = Named("top", 6), mid = Named("mid", 2), late = Named("late", 4);
           QorLocker a(*top);
           QorLocker b(*mid);
           QorLocker c(*late);
        },
        "\"late\" (level 4) taken while holding \"mid\" (level 2)"},
       {"the lock left held after a release out of order",
        [] {
           Ref<QorMutex> outer = Named("outer", 6), inner = Named("inner", 2),
                         late = Named("late", 4);
           outer->Lock();
           inner->Lock();
           outer->Unlock();
           late->Lock();
        },
        "\"late\" (level 4) taken while holding \"inner\" (level 2)"},
       {"the lock a wait took back",
        [] {
           Ref<QorMutex> outer = Named("outer", 5), inner = Named("inner", 2),
                         late = Named("late", 4);
           QorLocker a(*outer);
           QorLocker b(*inner);
           inner->Wait(1);
           QorLocker c(*late);
        },
        "\"late\" (level 4) taken while holding \"inner\" (level 2)"},
       {"a wait while holding a lower lock",
        [] {
           Ref<QorMutex> outer = Named("outer", 5), inner = Named("inner", 2);
           QorLocker a(*outer);
           QorLocker b(*inner);
           outer->Wait(1);
        },
        "\"outer\" (level 5) taken while holding \"inner\" (level 2)"},
       {"an unlocker taking back over a lower lock",
        [] {
           Ref<QorMutex> outer = Named("outer", 5), inner = Named("inner", 2);
           QorLocker a(*outer);
           auto release = std::make_unique<QorUnlocker>(*outer);
           inner->Lock();
           release.reset();
        },
        "\"outer\" (level 5) taken while holding \"inner\" (level 2)"},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      KelTest::ChildResult child = KelTest::RunInChild(c.body, std::chrono::seconds(10));
#ifdef KEL_LOCK_ORDER_CHECK
      EXPECT_TRUE(child.AbortedBySignal(SIGABRT)) << child.status << "\n" << child.output;
      EXPECT_NE(child.output.find(std::string("[QorLockBase] lock order: ") + c.message + "\n"),
                std::string::npos)
          << child.output;
#else
      EXPECT_TRUE(child.ExitedWith(0)) << child.status << "\n" << child.output;
#endif
   }
}

TEST(QorLockOrder, NestingInOrderWaitsUnlockersAndReleasesOutOfOrderKeepWorking) {
   Ref<QorMutex> top = Named("top", 6), outer = Named("outer", 5), mid = Named("mid", 2),
                 low = Named("low", 0), leaf = Named("leaf", -10);
   {
      QorLocker a(*top);
      QorExclusiveLocker b(*outer);
      QorLocker c(*low);
      QorLocker d(*leaf);
      EXPECT_TRUE(top->IsLockedByCurrentThread() && leaf->IsLockedByCurrentThread());
   }
   // A release out of order leaves the rest in force and forgets the released lock: taking it
   // again later is no second hold.
   top->Lock();
   mid->Lock();
   top->Unlock();
   low->Lock();
   low->Unlock();
   mid->Unlock();
   top->Lock();
   top->Unlock();
   {
      // The lowest-level lock held may wait and take its unlocker's scope back; afterwards it
      // counts as held again.
      QorLocker a(*outer);
      QorLocker b(*mid);
      mid->Wait(1);
      EXPECT_TRUE(mid->WaitUntil([] { return true; }, 1));
      { QorUnlocker release(*mid); }
      EXPECT_TRUE(mid->IsLockedByCurrentThread());
      QorLocker c(*low);
   }
   // Each thread keeps its own set: a low lock here does not order another thread's locks.
   QorLocker held(*leaf);
   EXPECT_TRUE(std::async(std::launch::async, [&] {
                  QorLocker a(*top);
                  QorLocker b(*low);
                  return low->IsLockedByCurrentThread();
               }).get());
}

} // namespace
