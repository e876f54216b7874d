// The agent's signal handlers, each in a forked child: SIGUSR2 asks for one dump however often
// it comes, SIGTERM ends the process with 0 from the watcher thread, not from the handler.
#include "qor/csi/kel/service/KelSignals.h"
#include "qor/csi/kel/service/KelProcessFlags.h"
#include "testsupport/ForkedChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

bool Reported(const KelTest::ChildResult& child, const std::string& key, const std::string& value) {
   return child.output.find(key + "=" + value + "\n") != std::string::npos;
}

TEST(KelSignals, ManyDumpSignalsBeforeAPollAreOneRequest) {
   const KelTest::ChildResult child = KelTest::RunInChild([] {
      Kel_InstallSignalHandlers();
      KelTest::Report("before", std::to_string(Csi::IsDumpRequested()));
      for (int i = 0; i < 200; ++i) {
         raise(SIGUSR2);
      }
      KelTest::Report("flag", std::to_string(Csi::IsDumpRequested()));
      KelTest::Report("first", std::to_string(Csi::TakeDumpRequest()));
      KelTest::Report("second", std::to_string(Csi::TakeDumpRequest()));
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_TRUE(Reported(child, "before", "0")) << child.output;
   EXPECT_TRUE(Reported(child, "flag", "1")) << child.output;
   EXPECT_TRUE(Reported(child, "first", "1")) << child.output;
   EXPECT_TRUE(Reported(child, "second", "0")) << child.output;
}

// Leaving the process flushes the standard streams, so a handler that left at once would
// need the stream lock the interrupted thread holds. The handler returns instead, and the
// process ends with 0 once the thread lets go, without exit handlers.
TEST(KelSignals, TermEndsTheProcessWithZeroAfterTheHandlerReturned) {
   const KelTest::ChildResult child = KelTest::RunInChild([] {
      Kel_InstallSignalHandlers();
      atexit([] { KelTest::Report("exitHandler", "ran"); });
      flockfile(stdout);
      pthread_kill(pthread_self(), SIGTERM);
      KelTest::Report("handler", "returned");
      funlockfile(stdout);
      for (;;) {
         pause();
      }
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.status << "\n" << child.output;
   EXPECT_TRUE(Reported(child, "handler", "returned")) << child.output;
   EXPECT_FALSE(Reported(child, "exitHandler", "ran")) << child.output;
}

} // namespace
