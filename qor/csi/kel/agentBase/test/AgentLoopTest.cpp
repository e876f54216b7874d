// Loops of the agent that an exception escapes: each ends its forked child through the panic
// path, after the log has the exception with its backtrace.
#include "qor/csi/kel/agentBase/AgentLoop.h"

#include "ostra/Stub.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "pelion/core/Exception.h"
#include "pelion/core/FormatArg.h"
#include "pelion/system/PanicOutput.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Every log file of the child's log folder, joined.
std::string LogText(const KelTest::ScratchDirectory& dir) {
   std::string text;
   std::error_code error;
   for (const auto& entry : std::filesystem::directory_iterator(dir / "log", error)) {
      text += KelTest::ReadFile(entry.path().string());
   }
   return text;
}

TEST(AgentLoop, AnEscapedExceptionIsLoggedWithItsBacktraceAndEndsTheProcessInAPanic) {
   struct Case {
      const char* name;
      // Starts the loop; a core exception it throws is reported first, as "logged" with its
      // backtrace on the next line.
      std::function<void()> start;
      const char* ending;
   };
   const Case cases[] = {
       {"Election",
        [] {
           Csi::RunAgentLoop("Election", [] {
              const Pelion::InvalidStateException e("lost the quorum");
              KelTest::Report("logged", Pelion::FormatArg::WithBacktrace(&e).ToString());
              throw e;
           });
        },
        "N6Pelion21InvalidStateExceptionE(lost the quorum)"},
       // Plain work items drop a missing object; for a loop it is as fatal as anything else.
       {"Updates",
        [] {
           Csi::RunAgentLoop("Updates", [] {
              Pelion::Ref<Ostra::Fault::ManagedObjectNotFound> fault(
                  new Ostra::Fault::ManagedObjectNotFound());
              fault->Throw();
           });
        },
        "ManagedObjectNotFound"},
       // An exception from outside the core types.
       {"Monitor",
        [] { Csi::RunAgentLoop("Monitor", [] { throw std::runtime_error("probe failed"); }); },
        "(probe failed)"},
   };
   for (const Case& test : cases) {
      SCOPED_TRACE(test.name);
      KelTest::ScratchDirectory dir;
      const std::string config = QorTest::WriteAppConfig(dir, "");
      const KelTest::ChildResult child = KelTest::RunInChild([&] {
         QorTest::StartApp(config);
         Pelion::System::InstallPanicOutput();
         test.start();
         // Only a loop that was left dead gets here.
         KelTest::ThreadTestFlag never;
         never.WaitFor();
         _exit(0);
      });
      ASSERT_TRUE(child.AbortedBySignal(SIGABRT)) << "status " << child.status << "\n"
                                                  << child.output;
      const std::string panicLine =
          std::string("[AgentLoop] Loop '") + test.name + "' ended by an exception: ";
      const size_t panic = child.output.find(panicLine);
      ASSERT_NE(panic, std::string::npos) << child.output;
      EXPECT_NE(child.output.find(test.ending, panic), std::string::npos) << child.output;
      const std::string log = LogText(dir);
      const size_t logged = log.find(panicLine);
      ASSERT_NE(logged, std::string::npos) << log;
      EXPECT_NE(log.find(test.ending, logged), std::string::npos) << log;
      // The log writes the lines of an entry after the first behind a marker of its own.
      const size_t reported = child.output.find("logged=");
      if (reported != std::string::npos) {
         const size_t backtrace = child.output.find('\n', reported) + 1;
         const std::string traced =
             child.output.substr(backtrace, child.output.find('\n', backtrace) - backtrace);
         EXPECT_NE(log.find(traced, logged), std::string::npos) << traced << "\n" << log;
      }
   }
}

} // namespace
