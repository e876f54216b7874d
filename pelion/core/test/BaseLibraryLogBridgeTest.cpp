// The base-library log bridge: routes, levels, VM loggers and the start-up step.
#include "pelion/core/BaseLibraryLogBridge.h"
#include "lib/log/log.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogManager.h"
#include "pelion/main/test/LogLinePattern.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <unistd.h>

namespace {

using namespace Pelion::Service;
using Pelion::Ref;

// Takes apart what reaches the default logger's output while the test runs.
class BridgeCapture {
public:
   // (logger, level, message) of each line.
   std::vector<std::array<std::string, 3>> Lines() const {
      std::vector<std::array<std::string, 3>> lines;
      const std::regex pattern(LogTest::kLinePattern);
      for (const std::string& piece : capture.Pieces()) {
         std::smatch match;
         if (std::regex_match(piece, match, pattern)) {
            // The capture groups are fixed by kLinePattern: 7 is the logger, 4 the level and 9 the
            // message. A change to the pattern's groups must be followed here.
            lines.push_back({match[7], match[4], match[9]});
         } else {
            // A piece that is no well-formed log line is kept under question marks, so a
            // comparison fails and shows its text instead of passing without it.
            lines.push_back({"?", "?", piece});
         }
      }
      return lines;
   }
   void Clear() { capture.Clear(); }

private:
   KelTest::DefaultLogCapture capture;
};

using Line = std::array<std::string, 3>;

class BaseLibraryLogBridgeTest : public testing::Test {
protected:
   // Runs once for the whole suite, so a test that changes one of these levels has to put it back
   // itself.
   static void SetUpTestSuite() {
      // Trivia lines are written only by loggers at trivia.
      for (const char* name : {"Libs", "DiskLib", "vm:"}) {
         GetDefaultLogManager()->SetLevel(name, "trivia", true);
      }
   }
};

// One line handed to the bridge with its base-library level, and the log lines expected from it;
// an empty want means the line is dropped.
struct RouteCase {
   int baseLevel;
   std::string text;
   std::vector<Line> want;
};

TEST_F(BaseLibraryLogBridgeTest, RoutesLinesToLoggersAtTranslatedLevels) {
   // Levels without a counterpart, such as 99 and -5, come out as info, while 137, just above
   // trivia's 135, stays trivia. The complete "OvhdMem" line is dropped at error as well as at
   // info, but its cut-off form passes. In a line naming a .tpx or .cfg file, the text through
   // that name, with a closing quote, becomes the logger, and the one character after it is lost:
   // "vm1.tpx: powered on" leaves " powered on".
   const RouteCase cases[] = {
       {110, "DISKLIB-LIB : open failed\n", {{"DiskLib", "error", "DISKLIB-LIB : open failed"}}},
       {125, "plain line\n", {{"Libs", "info", "plain line"}}},
       {115, "no newline", {{"Libs", "warning", "no newline"}}},
       {105, "p", {{"Libs", "panic", "p"}}},
       {100, "a", {{"Libs", "info", "a"}}},
       {120, "n", {{"Libs", "info", "n"}}},
       {130, "v", {{"Libs", "verbose", "v"}}},
       {135, "t", {{"Libs", "trivia", "t"}}},
       {137, "debug", {{"Libs", "trivia", "debug"}}},
       {99, "low", {{"Libs", "info", "low"}}},
       {-5, "negative", {{"Libs", "info", "negative"}}},
       {110, "OvhdMem busMem PGAR is 2 level with 4 pages\n", {}},
       {125, "OvhdMem busMem PGAR is 1 level with 4 pages\n", {}},
       {125,
        "OvhdMem busMem PGAR is 3 level with",
        {{"Libs", "info", "OvhdMem busMem PGAR is 3 level with"}}},
       {125,
        "/datastores/ds1/vm1/vm1.tpx: powered on\n",
        {{"vm:/datastores/ds1/vm1/vm1.tpx", "info", " powered on"}}},
       {115,
        "Opening '/ds/VM2/VM2.CFG' failed",
        {{"vm:Opening '/ds/VM2/VM2.CFG'", "warning", "failed"}}},
       {125, "/ds/a.cfg", {{"vm:/ds/a.cfg", "info", ""}}},
   };
   for (const RouteCase& c : cases) {
      SCOPED_TRACE(c.text);
      // A new capture for each case keeps the lines of earlier cases out of the comparison.
      BridgeCapture capture;
      // The bridge takes a writable, null-terminated text, so the case's string is copied and its
      // terminator added.
      std::vector<char> text(c.text.begin(), c.text.end());
      text.push_back('\0');
      BridgeLogOutput(c.baseLevel, text.data());
      EXPECT_EQ(capture.Lines(), c.want);
   }
}

TEST_F(BaseLibraryLogBridgeTest, FinalNewlineIsRemovedInPlace) {
   BridgeCapture capture;
   // An array, not a pointer to the literal, because the call writes into the text.
   char text[] = "DISKLIB-x\n";
   ForwardBaseLibraryLine(text, kLogInfo);
   EXPECT_STREQ(text, "DISKLIB-x");
}

TEST_F(BaseLibraryLogBridgeTest, LinesAboveTheLoggersLevelAreNotWritten) {
   GetDefaultLogManager()->SetLevel("Libs", "warning", false);
   {
      BridgeCapture capture;
      char info[] = "quiet enough";
      ForwardBaseLibraryLine(info, kLogInfo);
      char warning[] = "loud enough";
      ForwardBaseLibraryLine(warning, kLogWarning);
      EXPECT_EQ(capture.Lines(), (std::vector<Line>{{"Libs", "warning", "loud enough"}}));
   }
   // Back to the suite's level; otherwise the trivia and info cases for "Libs" would fail if they
   // ran after this test.
   GetDefaultLogManager()->SetLevel("Libs", "trivia", false);
}

bool Contains(const std::vector<Line>& lines, const Line& line) {
   return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A configuration with the setting (none for null) and its root view, which needs the
// configuration alive.
struct Settings {
   explicit Settings(const char* handle) {
      CreateScratchConfig(config);
      config->GetRootView(root);
      if (handle != nullptr) {
         root->SetString("pelion/handleZindleLogging", handle);
      }
   }
   // Members are destroyed in reverse order, so root goes before the configuration it needs.
   Ref<Config> config;
   Ref<Config::View> root;
};

// The base library attaches its output once per process, so the start-up step runs in a
// child: turned off, then on (a malformed value keeps the default), then once too often.
void RunStartUpSteps() {
   BridgeCapture capture;
   // The temporary Settings lives until the end of the full expression, so the configuration
   // outlasts the call.
   SetUpBaseLibraryLogging(Settings("false").root.Get());
   ::Log("kept while nobody listens\n");
   // The line just logged must be missing here: with no output attached it is held back, and it is
   // expected in the next step's lines.
   const std::vector<Line> off = capture.Lines();
   capture.Clear();
   SetUpBaseLibraryLogging(Settings("maybe").root.Get());
   ::Warning("after attaching\n");
   const std::vector<Line> on = capture.Lines();
   capture.Clear();
   // With no setting the step tries to attach, as the default is on. The output is already
   // attached, so it reports a failure and that the logs will not be handled.
   SetUpBaseLibraryLogging(Settings(nullptr).root.Get());
   const std::vector<Line> again = capture.Lines();

   bool ok = true;
   // A failed gtest check in the child would not reach the parent, so failures are printed to
   // stderr and carried by the exit code.
   auto expect = [&](bool condition, const char* what) {
      if (!condition) {
         fprintf(stderr, "failed: %s\n", what);
         ok = false;
      }
   };
   expect(off == std::vector<Line>{{"Default", "info",
                                    "The zindle/lib logs WILL NOT be handled by Pelion"}},
          "off");
   // These look for single lines rather than compare the whole list, which leaves room for other
   // lines written while attaching.
   expect(Contains(on, {"Libs", "info", "kept while nobody listens"}), "kept line delivered");
   expect(Contains(on, {"Libs", "warning", "after attaching"}), "later line");
   expect(Contains(on, {"Default", "info", "The zindle/lib logs WILL be handled by Pelion"}), "on");
   expect(again == std::vector<Line>{{"Default", "info", "Log Facility initialization failed!"},
                                     {"Default", "info",
                                      "The zindle/lib logs WILL NOT be handled by Pelion"}},
          "again");
   fflush(stderr);
   // Ends the child at once, without the exit handlers and static destructors inherited from the
   // test program.
   _exit(ok ? 0 : 1);
}

TEST_F(BaseLibraryLogBridgeTest, StartUpStepAttachesTheOutputOnce) {
   EXPECT_EXIT(RunStartUpSteps(), testing::ExitedWithCode(0), "");
}

} // namespace
