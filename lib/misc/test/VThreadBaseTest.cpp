// Tests of thread numbers and names.
#include "lib/misc/vthreadBase.h"

#include "testsupport/BaseLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The name is a string copy, because the thread's record is freed when the thread ends. The
// invalid id stands until the thread has answered.
struct Identity {
   VThreadID id = VTHREAD_INVALID_ID;
   std::string name;
};

// Runs a thread that only asks for its identity. Joining before the return keeps the captured
// local alive and means the thread has handed its number back by the time the caller starts
// another one.
Identity IdentityOfNewThread() {
   Identity identity;
   std::thread([&] {
      identity.id = VThreadBase_CurID();
      identity.name = VThreadBase_CurName();
   }).join();
   return identity;
}

// Allocated with calloc because an installed record is released with free when its thread ends. A
// name longer than 31 bytes is cut to fit.
VThreadBase* NewRecord(VThreadID id, const char* name) {
   VThreadBase* base = (VThreadBase*)calloc(1, sizeof *base);
   base->id = id;
   snprintf(base->name, sizeof base->name, "%s", name);
   return base;
}

// Numbering from a fresh process: the re-executed child has registered no thread yet.
TEST(VThreadBaseDeathTest, FirstThreadsGetFourAndFive) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
       {
          bool ok = VThreadBase_CurID() == 4 && strcmp(VThreadBase_CurName(), "vthread-4") == 0;
          Identity next = IdentityOfNewThread();
          ok = ok && next.id == 5 && next.name == "vthread-5";
          _exit(ok ? 0 : 1);
       },
       testing::ExitedWithCode(0), "");
}

// Registration scans from 0 for the lowest free number, so the second thread finds the one that
// the first gave back. The name is built from the number and therefore matches too.
TEST(VThreadBase, ExitedThreadsNumberIsReused) {
   Identity first = IdentityOfNewThread();
   Identity second = IdentityOfNewThread();
   EXPECT_EQ(second.id, first.id);
   EXPECT_EQ(second.name, "vthread-" + std::to_string(first.id));

   // While a thread holds its number, another thread gets a different one.
   VThreadID mine = VThreadBase_CurID();
   EXPECT_NE(IdentityOfNewThread().id, mine);
}

// The name pointers are compared as well as the ids: an equal address shows that the second call
// read the same record and did not build a new one.
TEST(VThreadBase, RegistersOnce) {
   std::thread([] {
      VThreadID id = VThreadBase_CurID();
      const char* name = VThreadBase_CurName();
      EXPECT_EQ(VThreadBase_CurID(), id);
      EXPECT_EQ(VThreadBase_CurName(), name);
      EXPECT_EQ(std::string(name), "vthread-" + std::to_string(id));
      EXPECT_FALSE(VThreadBase_IsInSignal());
   }).join();
}

TEST(VThreadBase, OwnRecordIsKept) {
   std::thread([] {
      // Must come before any question about identity. Asking first would register the thread as
      // "vthread-N", and this call would then be refused.
      ASSERT_TRUE(VThreadBase_Init(NewRecord(77, "worker")));
      EXPECT_STREQ(VThreadBase_CurName(), "worker");
      EXPECT_EQ(VThreadBase_CurID(), 77u);

      VThreadBase* other = NewRecord(78, "other");
      // A refused record stays with the caller, who frees it; the accepted one is freed by the
      // thread's exit.
      EXPECT_FALSE(VThreadBase_Init(other));
      free(other);
      EXPECT_STREQ(VThreadBase_CurName(), "worker");
   }).join();
}

// The short-lived thread carries a number that the main thread holds. On exit the pool entry is
// cleared only if it names the ending thread, so the entry stays taken and the next thread must
// get another number.
TEST(VThreadBase, HandMadeRecordDoesNotFreeAnotherThreadsNumber) {
   VThreadID mine = VThreadBase_CurID();
   std::thread([mine] { ASSERT_TRUE(VThreadBase_Init(NewRecord(mine, "copy"))); }).join();
   EXPECT_NE(IdentityOfNewThread().id, mine);
}

// The expected text is matched against the child's stderr, so the log has to be copied there
// before the second installation is tried.
TEST(VThreadBaseDeathTest, ReinitializationIsLogged) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
       {
          KelTest::CopyBaseLogToStderr();
          std::thread([] {
             VThreadBase_Init(NewRecord(77, "worker"));
             VThreadBase* other = NewRecord(78, "other");
             VThreadBase_Init(other);
             free(other);
          }).join();
          _exit(0);
       },
       testing::ExitedWithCode(0),
       "VThreadBase reinitialization, old: 77 worker, new: 78 other\\.\n");
}

} // namespace
