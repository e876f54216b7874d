// The start sequence run in a forked child inside the agent's namespaces, up to the stop that
// the pool is asked for, with what the modules' steps register for one another.
#include "AgentTest.h"

#include "lib/file/file.h"
#include "pelion/core/Exception.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/KessaMetadataAccess.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"
#include "qor/csi/kel/hal/TiviqInventory.h"
#include "qor/csi/kel/program/KelMainSequence.h"
#include "qor/csi/kel/service/HostAgentConnect.h"
#include "qor/csi/kel/service/KelEarlyInit.h"
#include "qor/csi/kel/service/KelPidFile.h"
#include "qor/csi/kel/service/KelShutdown.h"
#include "testsupport/ForkedChild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace KelDaemonTest {

namespace {

// Moves the calling (single-threaded) process into the holder's mount and network namespaces.
bool EnterNamespaces(pid_t holder) {
   // The second path is opened after the mount namespace has been entered, so /proc as seen from
   // there must still show the holder.
   for (const char* kind : {"mnt", "net"}) {
      const std::string path = "/proc/" + std::to_string(holder) + "/ns/" + kind;
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, 0) != 0) {
         return false;
      }
      close(fd);
   }
   return chdir("/") == 0;
}

// Calls Kel_Main in a forked child instead of starting the program, which lets a test put in its
// own host agent connector and look at the process from inside.
class KelMainTest : public AgentTest {
protected:
   // GTEST_SKIP returns from here, so neither the base class's set-up nor the test body runs.
   void SetUp() override {
#if defined(__SANITIZE_THREAD__)
      // setns(CLONE_NEWNS) refuses a multithreaded caller, and ThreadSanitizer's own thread
      // makes every forked child one.
      GTEST_SKIP() << "ThreadSanitizer's thread keeps the child from entering a mount namespace";
#endif
      AgentTest::SetUp();
   }
};

TEST_F(KelMainTest, StopAskedOfThePoolEndsOrderlyWithZeroOrImmediatelyWithOne) {
   struct Case {
      bool immediate;
      int status;
      const char* line;
   };
   // An orderly stop ends the process with 0, an immediate one with 1.
   const Case kCases[] = {
       {false, 0, "Initiating shutting down"},
       {true, 1, "Shutting down now"},
   };
   StartNamespace();
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.line);
      const pid_t holder = NamespaceHolder();
      const KelTest::ChildResult child = KelTest::RunInChild([&] {
         // The codes 90, 91 and 92 lie outside the expected 0 and 1, so a failure tells which step
         // it came from. Entering comes first because it must happen while the child has a single
         // thread.
         if (!EnterNamespaces(holder)) {
            _exit(90);
         }
         // The log goes to the console: let the test read it.
         dup2(STDERR_FILENO, STDOUT_FILENO);
         if (!Qord_EarlyInit(true)) {
            _exit(91);
         }
         // A copy of its own lets the connector and the queued item hold the value instead of a
         // reference to the case.
         const bool immediate = c.immediate;
         // Takes the place of connecting to a host agent and serves as a probe: when it is called,
         // the pid file must be written and the three objects registered.
         Csi::SetHostAgentConnector([immediate] {
            KelTest::Report("pidFileWritten", File_Exists(kKelPidFilePath) ? "yes" : "no");
            // What the modules' steps registered for one another.
            KelTest::Report("orfsUtils", Csi::Cluster::GetOrfsUtils() ? "yes" : "no");
            KelTest::Report("kessaAccess",
                            Csi::Cluster::GetKessaMetadataAccess() != nullptr ? "yes" : "no");
            KelTest::Report("tiviqInventory", GetTiviqInventory() ? "yes" : "no");
            // Queued, not called directly, so that the request comes from the pool while the
            // connector returns true.
            Csi::QueueWorkItem([immediate] { Kel_RequestShutdown(immediate); });
            return true;
         });
         // Reached only if Kel_Main returns; here the stop is expected to end the process inside
         // it, so 92 means failure.
         KelTest::Report("returned", std::to_string(Kel_Main()));
         _exit(92);
      });
      EXPECT_TRUE(child.ExitedWith(c.status)) << child.status << "\n" << child.output;
      EXPECT_NE(child.output.find("pidFileWritten=yes"), std::string::npos) << child.output;
      for (const char* registered : {"orfsUtils=yes", "kessaAccess=yes", "tiviqInventory=yes"}) {
         EXPECT_NE(child.output.find(registered), std::string::npos) << child.output;
      }
      EXPECT_NE(child.output.find(c.line), std::string::npos) << child.output;
      // Holds for both rows: the immediate stop has to remove the pid file as well.
      EXPECT_FALSE(std::filesystem::exists(PidFile()));
   }
}

TEST_F(KelMainTest, ExceptionEscapingAStepIsLoggedAndEndsWithMinusOne) {
   StartNamespace();
   const pid_t holder = NamespaceHolder();
   const KelTest::ChildResult child = KelTest::RunInChild([holder] {
      if (!EnterNamespaces(holder)) {
         _exit(90);
      }
      dup2(STDERR_FILENO, STDOUT_FILENO);
      if (!Qord_EarlyInit(true)) {
         _exit(91);
      }
      // The return type is spelled out because a body that only throws would be deduced as void.
      Csi::SetHostAgentConnector([]() -> bool { throw Pelion::Exception("no way through"); });
      // Here Kel_Main does return. Its -1 is read from the output, while the child's exit status 0
      // only shows that the function ran to its end.
      KelTest::Report("returned", std::to_string(Kel_Main()));
   });
   EXPECT_TRUE(child.ExitedWith(0)) << child.status << "\n" << child.output;
   EXPECT_NE(child.output.find("returned=-1\n"), std::string::npos) << child.output;
   EXPECT_NE(child.output.find("[Kel_main] Unhandled exception: no way through"), std::string::npos)
       << child.output;
   EXPECT_FALSE(std::filesystem::exists(PidFile()));
}

} // namespace
} // namespace KelDaemonTest
