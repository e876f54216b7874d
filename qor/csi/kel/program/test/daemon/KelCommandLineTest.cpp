// The kel program's command line: the banner, the usage, and words that are no options.
#include "AgentTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace KelDaemonTest {

namespace {

// Runs the kel program as a child process inside a namespace and compares its exit status and both
// output streams in full with the texts below. An option word ends the program before it starts
// up: -v with the banner, an unknown one with the usage and an error line. Plain words leave the
// start as it is, so that run has to be ended by a signal.
const std::string kBanner = "Zembla Kelvane 1.0.0 build-0\n";
const std::string kUsage = std::string("Usage: ") + KEL_PROGRAM_PATH +
                           " [FLAGS]\n"
                           "Flags:\n"
                           "      -v             Print the version number to stdout\n";

// For 'h' this gives the program's path followed by ": invalid option -- 'h'" and a newline.
std::string InvalidOption(char option) {
   return std::string(KEL_PROGRAM_PATH) + ": invalid option -- '" + option + "'\n";
}

using KelCommandLineTest = AgentTest;

TEST_F(KelCommandLineTest, FirstOptionDecidesBetweenBannerUsageAndStart) {
   struct Case {
      std::vector<std::string> arguments;
      int status;
      std::string out;
      std::string err;
   };
   const Case kCases[] = {
       {{"-v"}, 0, kBanner, ""},
       {{"-h"}, 255, kUsage, InvalidOption('h')},
       // getopt runs once: only the first option word counts.
       {{"-v", "-x"}, 0, kBanner, ""},
       {{"-x", "-v"}, 255, kUsage, InvalidOption('x')},
   };
   // Read, it would end the start with errors on the output.
   KelTest::WriteFile(ConfigFile(), "<config><unclosed>");
   // No host agent is started here, as each case ends before one is needed.
   StartNamespace();
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
      std::unique_ptr<ChildProgram> agent = StartAgent(c.arguments);
      ASSERT_TRUE(agent->WaitForExit());
      EXPECT_TRUE(agent->ExitedWith(c.status)) << agent->Status();
      EXPECT_EQ(agent->Out(), c.out);
      EXPECT_EQ(agent->Err(), c.err);
      EXPECT_FALSE(std::filesystem::exists(PidFile()));
   }
}

TEST_F(KelCommandLineTest, WordsThatAreNoOptionsAreIgnored) {
   StartNamespace();
   StartHostAgent();
   std::unique_ptr<ChildProgram> agent = StartAgent({"extra", "words"});
   ASSERT_TRUE(agent->WaitForOutput(kRunLoopLine)) << agent->Out();
   // Sent only after the run loop's line has appeared, so status 0 belongs to a stop of a started
   // agent.
   agent->Signal(SIGTERM);
   ASSERT_TRUE(agent->WaitForExit());
   EXPECT_TRUE(agent->ExitedWith(0)) << agent->Status();
}

} // namespace
} // namespace KelDaemonTest
