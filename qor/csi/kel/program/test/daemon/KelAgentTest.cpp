// The kel program started and stopped in its own namespaces: the PID file, the start
// sequence's lines, the descriptor limit, SIGTERM, and the failures that end the start.
#include "AgentTest.h"

#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KelDaemonTest {

namespace {

using namespace std::chrono_literals;

// SIGTERM ends the agent at once; this bounds "at once" for a loaded machine.
constexpr auto kSigtermExit = 2s;

const char* const kStateFiles[] = {"hostlist", "clusterconfig", "vmmetadata", "kvstore"};

// The "Max open files" line of /proc/<pid>/limits.
std::string OpenFilesLimit(pid_t pid) {
   std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
   std::string line;
   while (std::getline(limits, line)) {
      if (line.rfind("Max open files", 0) == 0) {
         std::istringstream words(line.substr(sizeof "Max open files" - 1));
         std::string soft;
         std::string hard;
         words >> soft >> hard;
         return soft + " " + hard;
      }
   }
   return "";
}

mode_t ModeOf(const std::string& path) {
   struct stat info = {};
   return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool Exists(const std::string& path) {
   return std::filesystem::exists(path);
}

class KelAgentTest : public AgentTest {
protected:
   // Sends SIGTERM and answers whether the agent ended with status 0 within kSigtermExit.
   static ::testing::AssertionResult EndsWithZeroOnSigterm(ChildProgram& agent) {
      const auto sent = std::chrono::steady_clock::now();
      agent.Signal(SIGTERM);
      if (!agent.WaitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(kSigtermExit))) {
         return ::testing::AssertionFailure()
                << "still running " << kSigtermExit.count() << " s after SIGTERM";
      }
      if (!agent.ExitedWith(0)) {
         return ::testing::AssertionFailure() << "wait status " << agent.Status() << "\n"
                                              << agent.Out() << agent.Err();
      }
      const auto took = std::chrono::steady_clock::now() - sent;
      return ::testing::AssertionSuccess()
             << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
   }

   // Starts the agent and expects it to end with 255, each of `lines` logged once and no PID
   // file left.
   void ExpectStartToFail(const std::vector<std::string>& lines) {
      std::unique_ptr<ChildProgram> agent = StartAgent();
      ASSERT_TRUE(agent->WaitForExit()) << agent->Out();
      EXPECT_TRUE(agent->ExitedWith(255)) << agent->Status() << "\n" << agent->Out();
      for (const std::string& line : lines) {
         EXPECT_EQ(agent->CountInOut(line), 1) << line << "\n" << agent->Out();
      }
      EXPECT_FALSE(Exists(PidFile()));
   }
};

TEST_F(KelAgentTest, StartsWritesItsPidFileAndLeavesAtOnceOnSigterm) {
   std::map<std::string, std::string> before;
   for (const char* name : kStateFiles) {
      const std::string path = Bound("/etc/opt/zembla/kel") + "/" + name;
      KelTest::WriteFile(path, std::string("state of ") + name + std::string(1, '\0') + "\x01");
      before[path] = KelTest::ReadFile(path);
   }
   before[ConfigFile()] = KelTest::ReadFile(ConfigFile());
   StartNamespace();
   StartHostAgent();

   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
   ASSERT_FALSE(HasFailure());
   EXPECT_EQ(KelTest::ReadFile(PidFile()), std::to_string(agent->Pid()));
   EXPECT_EQ(ModeOf(PidFile()), 0644u);
   for (const char* line : {
            "[Kel_Main] Starting Zembla Kelvane 1.0.0 build-0",
            "[QorLRO] minThreads: 12, maxThreads: 36, minRootLros: 8, maxRootLros: 32, and "
            "threadLimit: 128",
            // The pool's own 2 and 10 task threads, and the operations' 12 and 36.
            "Thread limits update requested - taskMin: 14, taskMax: 46",
            "Check resources every 60 secs, soft limit 204800, hard limit 256000.",
            "Setting system limit of 1024",
            "Set system limit to 1024",
        }) {
      EXPECT_EQ(agent->CountInOut(line), 1) << line;
   }
   EXPECT_EQ(OpenFilesLimit(agent->Pid()), "1024 1024");

   EXPECT_TRUE(EndsWithZeroOnSigterm(*agent));
   // SIGTERM leaves without the stop steps: the PID file stays.
   EXPECT_EQ(KelTest::ReadFile(PidFile()), std::to_string(agent->Pid()));
   for (const auto& [path, contents] : before) {
      EXPECT_EQ(KelTest::ReadFile(path), contents) << path;
   }
}

TEST_F(KelAgentTest, OverwritesAPidFileLeftByAnEarlierRun) {
   KelTest::WriteFile(PidFile(), "4194303\nleft by a process that crashed");
   StartNamespace();
   StartHostAgent();
   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
   ASSERT_FALSE(HasFailure());
   EXPECT_EQ(KelTest::ReadFile(PidFile()), std::to_string(agent->Pid()));
   EXPECT_TRUE(EndsWithZeroOnSigterm(*agent));
}

TEST_F(KelAgentTest, RunsWithoutAPidFolderAfterOneWarning) {
   std::filesystem::remove(Bound("/var/run/zembla"));
   StartNamespace();
   StartHostAgent();
   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
   ASSERT_FALSE(HasFailure());
   EXPECT_EQ(agent->CountInOut("Failed to write PID file /var/run/zembla/zembla-kel.PID: "), 1)
       << agent->Out();
   EXPECT_TRUE(EndsWithZeroOnSigterm(*agent));
}

// The start does not wait for the host agent: without one the agent runs and keeps trying.
TEST_F(KelAgentTest, WithoutAHostAgentRunsAndKeepsTryingToReachIt) {
   StartNamespace();
   std::unique_ptr<ChildProgram> agent = StartRunningAgent();
   ASSERT_FALSE(HasFailure());
   EXPECT_TRUE(agent->WaitForOutput("[HalCnx] Failed to discover version")) << agent->Out();
   EXPECT_EQ(agent->CountInOut("[KelModulesStart] Failed to connect to host"), 0);
   EXPECT_TRUE(EndsWithZeroOnSigterm(*agent));
}

TEST_F(KelAgentTest, WithACertificateItCannotUseEndsWith255AndRemovesThePidFile) {
   // The TLS contexts take an elliptic-curve key; the certificate step needs an RSA one.
   const std::string command =
       "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
       "/CN=localhost -days 2 -keyout " +
       SslFile("tlx.key") + " -out " + SslFile("tlx.crt") + " 2>/dev/null";
   ASSERT_EQ(system(command.c_str()), 0);
   StartNamespace();
   StartHostAgent();
   ExpectStartToFail({"[QordCertificate] Failed to read certificate: "});
}

// Before the core library sets up the log outputs, the log is a buffer the process takes with
// it: a failed start shows it on standard error.
TEST_F(KelAgentTest, WithAKelCfgItCannotParseEndsWith255SayingWhyOnStandardError) {
   KelTest::WriteFile(ConfigFile(), "<config><log>");
   StartNamespace();
   std::unique_ptr<ChildProgram> agent = StartAgent();
   ASSERT_TRUE(agent->WaitForExit()) << agent->Out();
   EXPECT_TRUE(agent->ExitedWith(255)) << agent->Status();
   EXPECT_NE(agent->Err().find("Failed reading /etc/opt/zembla/kel/kel.cfg"), std::string::npos)
       << agent->Err();
   EXPECT_NE(agent->Err().find("[Qord_EarlyInit] Failed to init pelion"), std::string::npos)
       << agent->Err();
   EXPECT_FALSE(Exists(PidFile()));
}

// Once the core library has started its thread pool, a failed early start leaves at once:
// returning from main would run the exit handlers and destructors under the pool's threads.
TEST_F(KelAgentTest, EarlyStartFailingAfterTheCoreStartedLeavesWithoutExitHandlers) {
   // The application object loads plug-ins after its pool runs; this one cannot be loaded.
   KelTest::WriteFile(ConfigFile(),
                      AgentConfig("<plugins><missing><dynamic>true</dynamic>"
                                  "<path>/nonexistent/libmissing.so</path></missing></plugins>"));
   StartNamespace();
   std::unique_ptr<ChildProgram> agent = StartAgent();
   ASSERT_TRUE(agent->WaitForExit()) << agent->Out();
   EXPECT_TRUE(agent->ExitedWith(255)) << agent->Status() << "\n" << agent->Out();
   EXPECT_EQ(agent->CountInOut("[Qord_EarlyInit] Failed to init pelion"), 1) << agent->Out();
   EXPECT_NE(agent->Out().find("Thread pool fair initial threads spawned."), std::string::npos)
       << agent->Out();
   // The core's exit handler says so when the process ends through exit.
   EXPECT_EQ(agent->CountInOut("is not using QuickExit()"), 0) << agent->Out();
}

} // namespace
} // namespace KelDaemonTest
