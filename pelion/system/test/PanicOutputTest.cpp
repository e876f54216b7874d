// Tests of the panic path, each in a forked child that leaves no core file.
#include "pelion/system/PanicOutput.h"

#include "lib/log/panic.h"
#include "lib/misc/hostTypeInt.h"
#include "pelion/system/PanicPlatform.h"
#include "pelion/system/test/LogToStandardError.h"
#include "testsupport/ForkedChild.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/utsname.h>

namespace {

using namespace Pelion::System;
using namespace KelTest;
using Pelion::System::Testing::LogToStandardError;

// Provokes panics in child processes and checks the signal that ended the child and the text it
// left on standard error. The helpers replace the host query and the fork call, so that a case can
// choose whether the panic entry is logged from a forked copy, in the process itself or not at
// all. A case sets its hooks inside the child and before the panic, so they vanish with the child
// and do not reach the next case.
int HypervisorUname(struct utsname* name) {
   memset(name, 0, sizeof *name);
   strcpy(name->sysname, "Oblion");
   return 0;
}

pid_t FailingFork() {
   errno = EAGAIN;
   return -1;
}

// Leaves a mark, so a test can tell that a fork was attempted.
pid_t MarkedFailingFork() {
   WriteToStderr("<fork>", 6);
   return FailingFork();
}

// The panic entry as the logger lays out its lines.
const char kPanicBlock[] = " panic -[";
// Begins with a line break because the search starts inside the entry's first line, and this text
// follows on the next ones.
const char kPanicText[] =
    "\n--> \n--> Panic: VERIFY unit.cpp:12\n--> \n--> Backtrace:\n--> [backtrace begin] ";

TEST(PanicOutput, PanicWritesTheTextFirstThenLogsWithABacktraceAndAborts) {
   struct Case {
      const char* name;
      bool hostKernel;
      pid_t (*fork)();
      bool logged;
   };
   const Case cases[] = {
       {"forked copy logs", false, nullptr, true},
       {"failed fork logs nothing", false, FailingFork, false},
       {"hypervisor kernel logs in the process, without forking", true, MarkedFailingFork, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ChildResult result = RunInChild([&] {
         if (c.hostKernel) {
            hostTypeUname = HypervisorUname;
         }
         HostTypeForgetAnswers();
         if (c.fork != nullptr) {
            GetPanicPlatform().fork = c.fork;
         }
         LogToStandardError();
         InstallPanicOutput();
         Panic("VERIFY %s:%d\n", "unit.cpp", 12);
      });
      EXPECT_TRUE(result.AbortedBySignal(SIGABRT)) << result.status;
      EXPECT_TRUE(result.output.starts_with("VERIFY unit.cpp:12\n")) << result.output;
      if (c.logged) {
         // The later searches start from this position, so the plain text at the head of the
         // output cannot satisfy them.
         size_t block = result.output.find(kPanicBlock);
         ASSERT_NE(block, std::string::npos) << result.output;
         EXPECT_NE(result.output.find(kPanicText, block), std::string::npos) << result.output;
         EXPECT_NE(result.output.find("\n--> backtrace[00] ", block), std::string::npos);
         EXPECT_TRUE(result.output.ends_with("[backtrace end]\n")) << result.output;
      } else {
         // Compared as a whole: when the fork fails, the text written beforehand is all that may
         // appear.
         EXPECT_EQ(result.output, "VERIFY unit.cpp:12\n");
      }
      // MarkedFailingFork writes this mark before it fails, so in the third case its absence shows
      // that the entry was logged without an attempt to fork.
      EXPECT_EQ(result.output.find("<fork>"), std::string::npos);
   }
}

TEST(PanicOutput, UntilInstalledPanicOnlyWritesTheText) {
   ChildResult result = RunInChild([] { Panic("%s", "plain\n"); });
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT));
   // An exact match, so a log entry after the text would fail the test.
   EXPECT_EQ(result.output, "plain\n");
}

TEST(PanicOutput, PanicAndAbortIsTheSamePathWithoutTheBaseLibrary) {
   ChildResult result = RunInChild([] {
      LogToStandardError();
      // InstallPanicOutput is not called in this child, yet the log entry is expected all the
      // same.
      PanicAndAbort("Memory exceeds hard limit\n");
   });
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT));
   EXPECT_TRUE(result.output.starts_with("Memory exceeds hard limit\n")) << result.output;
   EXPECT_NE(result.output.find(" panic -["), std::string::npos) << result.output;
   // The line break that ends the message gives the empty continuation line before the backtrace.
   EXPECT_NE(result.output.find("\n--> Panic: Memory exceeds hard limit\n--> \n--> Backtrace:\n"),
             std::string::npos)
       << result.output;
}

} // namespace
