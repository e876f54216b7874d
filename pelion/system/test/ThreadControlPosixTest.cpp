// Tests of the thread control: starting threads, naming them, wake-up pipes and polling.
#include <gtest/gtest.h>

#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Thread.h"
#include "pelion/core/ThreadId.h"
#include "pelion/system/ReaperMgr.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolFair.h"
#include "pelion/system/test/PoolTestSupport.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/Waits.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using KelTest::kMustHappen;
using KelTest::kMustNotHappen;
using KelTest::ThreadTestFlag;

// Exercises the POSIX thread control against the real system: it starts threads, names them, fills
// and drains wake-up pipes, polls descriptors and changes the descriptor limit. Each test gets a
// fresh control from this fixture. Results are read back through system calls where possible, so
// that the control's own account is not the only evidence. Failures are compared by error number
// through ErrorOf. The limit test works in a forked child, and the shutdown test needs a pool of
// its own for the child reaper to run in.
class ThreadControlPosixTest : public testing::Test {
protected:
   Ref<ThreadControlPosix> control{new ThreadControlPosix()};
};

// Turns a thrown SystemException into its error number so that it can be compared in one
// expression. 0 means that nothing was thrown; exceptions of other types pass through and fail the
// test.
int ErrorOf(const std::function<void()>& action) {
   try {
      action();
   } catch (const SystemException& e) {
      return e.GetErrorNumber();
   }
   return 0;
}

TEST_F(ThreadControlPosixTest, CreateThreadRunsTheBodyOnANewThreadWithTheStackAsked) {
   ThreadTestFlag ran;
   Thread* bodyThread = nullptr;
   ThreadId bodyId = 0;
   size_t stackBytes = 0;
   Ref<Thread> started;
   control->CreateThread(
       [&] {
          bodyThread = GetCurrentThread();
          bodyId = GetCurrentThreadId();
          pthread_attr_t attributes;
          if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
             pthread_attr_getstacksize(&attributes, &stackBytes);
             pthread_attr_destroy(&attributes);
          }
          // Raised last, because the test reads the variables above without a lock once the flag
          // is up.
          ran.Raise();
       },
       512, started);
   ASSERT_TRUE(ran.WaitFor(kMustHappen));
   EXPECT_EQ(bodyThread, started.Get());
   EXPECT_NE(bodyId, GetCurrentThreadId());
   // The size is asked for in kilobytes: 512 means at least 524288 bytes, and the system may give
   // more. If the attributes could not be read, stackBytes is still 0 and this fails.
   EXPECT_GE(stackBytes, 512u * 1024u);
}

TEST_F(ThreadControlPosixTest, CreateThreadWithATooSmallStackStartsNothing) {
   ThreadTestFlag ran;
   Ref<Thread> started;
   // One kilobyte is below the smallest stack that pthreads accepts, so the error comes back as
   // EINVAL.
   EXPECT_EQ(ErrorOf([&] { control->CreateThread([&] { ran.Raise(); }, 1, started); }), EINVAL);
   EXPECT_FALSE(started);
   EXPECT_FALSE(ran.WaitFor(kMustNotHappen));
}

TEST_F(ThreadControlPosixTest, SetThreadNameNamesTheCallingThreadOnly) {
   // Linux keeps a thread name in 16 bytes, the terminating null included.
   char mine[16] = {};
   prctl(PR_GET_NAME, mine, 0, 0, 0);
   std::string named;
   std::thread([&] {
      control->SetThreadName("pelion-long-thread-name");
      char name[16] = {};
      prctl(PR_GET_NAME, name, 0, 0, 0);
      named = name;
   }).join();
   // Cut to the 15 characters that fit; a longer name is shortened and not refused.
   EXPECT_EQ(named, "pelion-long-thr");
   char after[16] = {};
   prctl(PR_GET_NAME, after, 0, 0, 0);
   EXPECT_STREQ(after, mine);
}

TEST_F(ThreadControlPosixTest, WakeupPipeTakesOneWakeUpWhenFullAndDrainsEmpty) {
   int32_t readEnd = -1;
   int32_t writeEnd = -1;
   control->CreateWakeupPipe(readEnd, writeEnd);
   EXPECT_NE(fcntl(readEnd, F_GETFL) & O_NONBLOCK, 0);
   EXPECT_NE(fcntl(writeEnd, F_GETFL) & O_NONBLOCK, 0);

   std::vector<char> block(4096, 'b');
   // Whole blocks go in first for speed. A non-blocking write of 4096 bytes is refused when less
   // room than that is left, so single bytes then fill the rest.
   while (write(writeEnd, block.data(), block.size()) > 0) {
   }
   while (write(writeEnd, block.data(), 1) > 0) {
   }
   // errno is that of the last refused write; EAGAIN proves that the pipe is full and not broken.
   ASSERT_EQ(errno, EAGAIN);
   // Must not throw on a full pipe: the bytes already waiting will wake the reader anyway.
   control->SignalWakeup(writeEnd);
   control->DrainWakeup(readEnd);
   char byte;
   // One drain has to remove everything, here many blocks, or the next poll would wake up for
   // nothing.
   EXPECT_EQ(read(readEnd, &byte, 1), -1);
   EXPECT_EQ(errno, EAGAIN);

   control->SignalWakeup(writeEnd);
   EXPECT_EQ(read(readEnd, &byte, 1), 1);
   // The filler was 'b', so this byte can only come from SignalWakeup.
   EXPECT_EQ(byte, 'a');
   close(readEnd);
   close(writeEnd);

   EXPECT_EQ(ErrorOf([&] { control->SignalWakeup(writeEnd); }), EBADF);
   EXPECT_EQ(ErrorOf([&] { control->DrainWakeup(readEnd); }), EBADF);
}

TEST_F(ThreadControlPosixTest, PollListsEveryItemWithAnEventInOrder) {
   int withData[2], empty[2], writable[2], hungUp[2];
   for (int* ends : {withData, empty, writable, hungUp}) {
      ASSERT_EQ(pipe(ends), 0);
   }
   ASSERT_EQ(write(withData[1], "x", 1), 1);
   // With its only writer gone, the read end reports a hang-up, which has to count as an event
   // although just reading was asked for.
   close(hungUp[1]);
   std::vector<std::pair<int32_t, int32_t>> items = {
       {empty[0], ThreadControl::kPollRead},
       {withData[0], ThreadControl::kPollRead},
       {writable[1], ThreadControl::kPollWrite},
       {hungUp[0], ThreadControl::kPollRead},
   };
   // The stale 99 must disappear: Poll replaces the contents of the list.
   std::vector<int32_t> ready = {99};
   control->Poll(items, ready);
   // These are positions in `items`, not descriptors. Item 0, the empty pipe, is missing because
   // nothing happened on it.
   EXPECT_EQ(ready, (std::vector<int32_t>{1, 2, 3}));
   for (int fd :
        {withData[0], withData[1], empty[0], empty[1], writable[0], writable[1], hungUp[0]}) {
      close(fd);
   }
}

// The limit is the process's, so it changes only in a child.
TEST_F(ThreadControlPosixTest, InitSetsTheDescriptorLimitOnlyForAPositiveMaxFdsPerThread) {
   KelTest::ChildResult child = KelTest::RunInChild([this] {
      rlimit before;
      getrlimit(RLIMIT_NOFILE, &before);
      const rlim_t lowered = before.rlim_cur - 1;
      // An empty value stands for the lowered limit, the only case that sets it.
      struct Case {
         const char* value;
         rlimit expected;
      };
      // The lowering case stays last, since the limit carries over from one round to the next and
      // the others expect the starting value. It lowers the hard limit along with the soft one,
      // which an ordinary process cannot undo.
      const Case cases[] = {
          {nullptr, before},        {"0", before}, {"-1", before}, {"-7", before},
          {"", {lowered, lowered}},
      };
      for (const Case& c : cases) {
         Ref<Service::Config> config;
         Service::CreateScratchConfig(config);
         Ref<Service::Config::View> view;
         config->GetView("pelion/threadPool", view);
         if (c.value == nullptr) {
            control->Init(nullptr, nullptr);
         } else {
            std::string value = *c.value != 0 ? c.value : std::to_string(lowered);
            view->SetString("MaxFdsPerThread", value);
            control->Init(view.Get(), nullptr);
         }
         rlimit after;
         getrlimit(RLIMIT_NOFILE, &after);
         if (after.rlim_cur != c.expected.rlim_cur || after.rlim_max != c.expected.rlim_max) {
            std::string text = std::string("case ") + (c.value ? c.value : "null") + ": " +
                               std::to_string(after.rlim_cur) + "/" +
                               std::to_string(after.rlim_max);
            KelTest::WriteToStderr(text.data(), text.size());
            // A failed expectation in the child would not reach the parent's test result, so the
            // child reports by text and exit status.
            _exit(1);
         }
      }
   });
   EXPECT_TRUE(child.ExitedWith(0)) << child.output;
}

TEST_F(ThreadControlPosixTest, ShutdownStopsTheChildReaperAndLeavesNoThreadToJoin) {
   // The pool's own control lets the test wait for its threads, so that none is left to a
   // later test that forks.
   Ref<Testing::RecordingThreadControl> poolControl = new Testing::RecordingThreadControl();
   Ref<ThreadPoolFair> pool;
   ThreadPoolFair::Create(nullptr, poolControl.Get(), pool);
   // The reaper runs as work of the calling thread's pool.
   pool->EnlistThread();
   ASSERT_TRUE(ReaperMgr::Init());
   EXPECT_FALSE(ReaperMgr::IsReaperStopped());
   control->Shutdown();
   EXPECT_TRUE(ReaperMgr::IsReaperStopped());
   // The reaper ran in the pool, so this control has started no thread that would need joining.
   EXPECT_EQ(control->GetThreadsToJoin(), 0);
   pool->Shutdown();
   pool->DelistThread();
   pool = nullptr;
   EXPECT_TRUE(poolControl->WaitUntilAllEnded());
}

} // namespace
