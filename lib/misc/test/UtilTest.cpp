/*
 * Exercises the process helpers through their public calls, checking each against an independent
 * source: the raw system call for thread ids, realpath for canonical paths and the monotonic clock
 * for sleeping. Strings and memory that the helpers return belong to the test, which frees them.
 * The allocation-failure cases run as death tests, because a failed allocation ends the process
 * instead of returning. The sleep test changes the process-wide SIGALRM handler and interval
 * timer, and puts the handler back before it judges the result.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "lib/misc/filePath.h"
#include "lib/misc/util.h"

namespace {

pid_t KernelTid(void) {
   return static_cast<pid_t>(syscall(SYS_gettid));
}

int64_t MonotonicUs(void) {
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Written by the SIGALRM handler and read by the test, hence a type that a handler may store to.
volatile sig_atomic_t alarms = 0;

} // namespace

TEST(UtilThreadId, IsTheKernelIdOfEachThread) {
   EXPECT_EQ(Util_ThreadId(), KernelTid());
   pid_t other = 0, otherKernel = 0;
   // Both ids are taken inside the new thread, since each call answers for its caller only. The
   // join makes the two variables readable here.
   std::thread t([&] {
      other = Util_ThreadId();
      otherKernel = KernelTid();
   });
   t.join();
   EXPECT_EQ(other, otherKernel);
   EXPECT_NE(other, Util_ThreadId());
}

TEST(UtilSafeAlloc, CopiesAndNulls) {
   EXPECT_EQ(Util_SafeStrdup(nullptr), nullptr);
   EXPECT_EQ(Util_SafeStrndup(nullptr, 3), nullptr);
   char* cut = Util_SafeStrndup("abcdef", 3);
   EXPECT_STREQ(cut, "abc");
   char* whole = Util_SafeStrndup("ab", 10);
   EXPECT_STREQ(whole, "ab");
   char* copy = Util_SafeStrdup("xyz");
   EXPECT_STREQ(copy, "xyz");
   // Four items of 8 bytes fill exactly four words, and their OR is 0 only if every bit was
   // cleared.
   uint64_t* zeroed = static_cast<uint64_t*>(Util_SafeCalloc(4, 8));
   EXPECT_EQ(zeroed[0] | zeroed[1] | zeroed[2] | zeroed[3], 0u);
   free(cut);
   free(whole);
   free(copy);
   free(zeroed);
   free(Util_SafeMalloc(0));
}

#if !defined(__SANITIZE_ADDRESS__)
// The address sanitizer reports impossible sizes itself instead of returning null.
TEST(UtilSafeAllocDeathTest, FailureStopsTheProcess) {
#if defined(__SANITIZE_THREAD__)
   GTEST_SKIP() << "ThreadSanitizer's allocator stops the process itself on impossible sizes";
#endif
   // Malloc cannot supply SIZE_MAX / 2 bytes, and four times that overflows size_t, so calloc has
   // to fail as well.
   volatile size_t huge = SIZE_MAX / 2;
   EXPECT_DEATH(Util_SafeMalloc(huge), "Unrecoverable memory allocation failure");
   EXPECT_DEATH(Util_SafeCalloc(huge, 4), "Unrecoverable memory allocation failure");
}
#endif

TEST(UtilUsleep, MakesUpEarlyWakeUps) {
   struct sigaction sa = {};
   sa.sa_handler = [](int) { alarms = alarms + 1; };
   struct sigaction old;
   ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
   struct itimerval every5ms = {{0, 5000}, {0, 5000}};
   struct itimerval off = {};
   // Alarms every 5 ms cut a 40 ms sleep short several times; one plain usleep would return after
   // about 5 ms.
   setitimer(ITIMER_REAL, &every5ms, nullptr);

   int64_t start = MonotonicUs();
   Util_Usleep(40000);
   int64_t slept = MonotonicUs() - start;

   // The timer stops before the old handler returns, because the default action of SIGALRM would
   // end the process.
   setitimer(ITIMER_REAL, &off, nullptr);
   sigaction(SIGALRM, &old, nullptr);
   EXPECT_GE(slept, 40000);
   EXPECT_GT(alarms, 0) << "the sleep was not interrupted, so nothing was made up";
}

TEST(UtilCanonicalPath, ResolvesRelativePaths) {
   char cwd[PATH_MAX];
   ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
   char* path = Util_CanonicalPath(".");
   char resolved[PATH_MAX];
   ASSERT_NE(realpath(cwd, resolved), nullptr);
   EXPECT_STREQ(path, resolved);
   free(path);
   EXPECT_EQ(Util_CanonicalPath("/nonexistent/misc/path"), nullptr);
}

TEST(FileIsFullPath, NeedsALeadingSlash) {
   EXPECT_FALSE(File_IsFullPath(nullptr));
   EXPECT_FALSE(File_IsFullPath(""));
   EXPECT_FALSE(File_IsFullPath("a/b"));
   EXPECT_TRUE(File_IsFullPath("/"));
   EXPECT_TRUE(File_IsFullPath("/a"));
}
