// The debug browser of the kel program in its own namespaces: off by default, and when enabled
// listening on the loopback host only, with every request asked for credentials.
#include "AgentTest.h"

#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace KelDaemonTest {

namespace {

class KelMobTest : public AgentTest {
protected:
   // What `command` prints in the agent's namespaces.
   std::string RunInside(const std::vector<std::string>& command) {
      ChildProgram program(InNamespace(command));
      EXPECT_TRUE(program.WaitForExit()) << command[0];
      return program.Out();
   }
   // curl's status for `path` on the browser's port ("000" when nothing answers).
   std::string Status(const std::string& path, const std::string& credentials = "") {
      std::vector<std::string> command{"curl", "-s",        "--max-time", "10",
                                       "-o",   "/dev/null", "-w",         "%{http_code}"};
      if (!credentials.empty()) {
         command.push_back("-u");
         command.push_back(credentials);
      }
      command.push_back("http://127.0.0.1:9090" + path);
      return RunInside(command);
   }
   // The lines of `ss -ltn` that listen on port 9090.
   std::vector<std::string> BrowserListeners() {
      std::vector<std::string> found;
      const std::string table = RunInside({"ss", "-Hltn"});
      size_t start = 0;
      while (start < table.size()) {
         const size_t end = table.find('\n', start);
         const std::string line = table.substr(start, end - start);
         if (line.find(":9090 ") != std::string::npos) {
            found.push_back(line);
         }
         start = end == std::string::npos ? table.size() : end + 1;
      }
      return found;
   }
};

TEST_F(KelMobTest, IsOffByDefault) {
   StartNamespace();
   StartHostAgent();
   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
   ASSERT_FALSE(HasFailure());
   EXPECT_EQ(Status("/mobkel"), "000");
   EXPECT_TRUE(BrowserListeners().empty());
   EXPECT_EQ(agent->CountInOut("MOB started"), 0) << agent->Out();
   agent->Signal(SIGTERM);
   EXPECT_TRUE(agent->WaitForExit());
}

TEST_F(KelMobTest, WhenEnabledListensOnLoopbackAndAsksForCredentials) {
   KelTest::WriteFile(ConfigFile(),
                      AgentConfig("<log><level>info</level></log><kel>"
                                  "<enableDebugBrowse>true</enableDebugBrowse></kel>"));
   StartNamespace();
   StartHostAgent();
   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
   ASSERT_FALSE(HasFailure());
   EXPECT_EQ(agent->CountInOut("[KelOstra] MOB started on port 9090"), 1) << agent->Out();
   const std::vector<std::string> listeners = BrowserListeners();
   ASSERT_EQ(listeners.size(), 1u) << RunInside({"ss", "-ltn"});
   EXPECT_NE(listeners[0].find("127.0.0.1:9090"), std::string::npos) << listeners[0];
   // Before the management server's first login every browser login is refused.
   EXPECT_EQ(Status("/mobkel"), "401");
   EXPECT_EQ(Status("/mobkel", "root:anything"), "401");
   EXPECT_EQ(Status("/mobkel/logout/finish"), "200");
   agent->Signal(SIGTERM);
   EXPECT_TRUE(agent->WaitForExit());
}

} // namespace

} // namespace KelDaemonTest
