// Alerts: the text of an alert, the bounded history, its settings and the alert log.
#include "pelion/main/Alerts.h"

#include "pelion/core/Config.h"
#include "pelion/core/LogManager.h"
#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/StringWriter.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace Pelion::Service {
namespace {

// A configuration and its root view; the view needs its configuration alive.
struct TestConfig {
   // Members are destroyed in reverse order, so the view goes before the configuration it depends
   // on.
   Ref<Config> config;
   Ref<Config::View> root;
   Config::View& operator*() const { return *root; }
};

TestConfig RootView(const std::function<void(Config::View&)>& fill = nullptr) {
   TestConfig made;
   CreateScratchConfig(made.config);
   made.config->GetRootView(made.root);
   // An empty std::function converts to false here; calling it would throw std::bad_function_call.
   if (fill) {
      fill(*made.root);
   }
   return made;
}

// A builder that must not be reached.
void NoBuilder(const std::string&, const std::string&, int32_t, int32_t, const std::string&,
               const std::string&, std::string&, Ref<LogWriter>&) {
   // Marks the running test as failed without stopping it, and leaves the writer reference as it
   // was.
   ADD_FAILURE() << "the alert log was built";
}

// Matches the time by its shape only. `text` goes into the pattern unescaped, so it must hold no
// regex operators. The backtrace is matched with "[^]*" because a plain dot does not cross line
// breaks.
bool IsHistoryEntry(const std::string& entry, const std::string& text, int line) {
   const std::regex form("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] Alert:" + text +
                         "@ Source\\.cpp:" + std::to_string(line) +
                         "\nBacktrace:\n\\[backtrace begin\\][^]*\\[backtrace end\\]");
   return std::regex_match(entry, form);
}

TEST(Alerts, AnAlertIsLoggedAtErrorAndKeptWithItsTimeAndBacktrace) {
   KelTest::DefaultLogCapture log;
   Alerts alerts;
   // The temporary configuration lives until the end of this statement: long enough for
   // Initialize, but gone by the time of Raise.
   alerts.Initialize(*RootView(), NoBuilder);
   alerts.Raise("disk gone", "Source.cpp", 42);

   std::vector<std::string> history;
   alerts.GetHistory(history);
   // An ASSERT, because indexing an empty history in the next check would be undefined.
   ASSERT_EQ(history.size(), 1u);
   EXPECT_TRUE(IsHistoryEntry(history[0], "disk gone", 42)) << history[0];
   // Log lines continue a multi-line message with "--> ".
   EXPECT_NE(
       log.Text().find("Alert:disk gone@ Source.cpp:42\n--> Backtrace:\n--> [backtrace begin]"),
       std::string::npos)
       << log.Text();
   EXPECT_NE(log.Text().find("[backtrace end]"), std::string::npos);
}

TEST(Alerts, HistoryKeepsTheNewestFiftyByDefault) {
   Alerts alerts;
   alerts.Initialize(*RootView(), NoBuilder);
   for (int i = 1; i <= 51; ++i) {
      // The line number repeats the alert's own number, so an entry that mixes up text and line
      // fails the match.
      alerts.Raise(("alert " + std::to_string(i)).c_str(), "Source.cpp", i);
   }
   std::vector<std::string> history;
   alerts.GetHistory(history);
   ASSERT_EQ(history.size(), 50u);
   // Alert 1 has been pushed out, and the order is oldest first: index 0 holds alert 2 and index
   // 49 holds alert 51.
   for (int i = 2; i <= 51; ++i) {
      EXPECT_TRUE(IsHistoryEntry(history[i - 2], "alert " + std::to_string(i), i)) << i;
   }
}

// Three alerts are raised per case, so a limit of 2 shows as one lost entry, while 3 kept means
// that no limit below three was applied. A null `logged` leaves the log text unchecked.
TEST(Alerts, HistorySettings) {
   struct Case {
      const char* name;
      std::function<void(Config::View&)> fill;
      size_t kept;
      const char* logged;
   };
   const Case cases[] = {
       {"size 2", [](Config::View& v) { v.SetInt("alert/history/size", 2); }, 2, nullptr},
       {"size 0", [](Config::View& v) { v.SetInt("alert/history/size", 0); }, 0, nullptr},
       {"negative size", [](Config::View& v) { v.SetInt("alert/history/size", -3); }, 0,
        "InitializeAlerts: Got bogus history size from config file: -3"},
       {"disabled", [](Config::View& v) { v.SetBool("alert/history/enabled", false); }, 0, nullptr},
       // The keys after a malformed one keep their defaults.
       {"malformed size",
        [](Config::View& v) {
           v.SetString("alert/history/size", "many");
           v.SetBool("alert/generateCoreDump", true);
        },
        3, "InitializeAlerts: Failed to read from the config file. Exception: "},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      Alerts alerts;
      alerts.Initialize(*RootView(c.fill), NoBuilder);
      for (int i = 0; i < 3; ++i) {
         alerts.Raise("again", "Source.cpp", 1);
      }
      std::vector<std::string> history;
      alerts.GetHistory(history);
      EXPECT_EQ(history.size(), c.kept);
      if (c.logged != nullptr) {
         EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
      }
   }
}

// Initialize is never called, so the empty history and the log line show what Raise does without
// any settings.
TEST(Alerts, BeforeInitializationAlertsAreLoggedOnly) {
   KelTest::DefaultLogCapture log;
   Alerts alerts;
   alerts.Raise("early", "Source.cpp", 7);
   std::vector<std::string> history;
   alerts.GetHistory(history);
   EXPECT_TRUE(history.empty());
   EXPECT_NE(log.Text().find("Alert:early@ Source.cpp:7"), std::string::npos);
}

// Records the builder's arguments and hands back a writer over a string.
struct BuilderCall {
   bool called = false;
   std::string directory;
   std::string name;
   int32_t maxSize = 0;
   int32_t maxNum = 0;
   std::string level;
   std::string mode;
   std::string errorText;
   // Set to false to act out a builder that returns without making a writer; `out` then stays as
   // the caller passed it.
   bool makeWriter = true;
   // Held here as well as passed to the writer, so a test can read the text after Initialize has
   // taken the writer.
   Ref<StringWriter> text = NewStringWriter();

   // The returned function captures `this`, so the BuilderCall must stay in place and outlive each
   // call of it.
   RolloverFileLogWriterBuilder Builder() {
      return [this](const std::string& d, const std::string& n, int32_t size, int32_t num,
                    const std::string& l, const std::string& m, std::string& error,
                    Ref<LogWriter>& out) {
         called = true;
         directory = d;
         name = n;
         maxSize = size;
         maxNum = num;
         level = l;
         mode = m;
         // The error string arrives already filled in; this records what the caller put there
         // before the call.
         errorText = error;
         if (makeWriter) {
            CreateLogWriter(l, text.Get(), "continue", out);
         }
      };
   }
};

// Runs once with a directory of the alert log's own and once without, where the general log
// directory has to take its place.
TEST(Alerts, AlertLogUsesTheApplicationBuilderAndItsOwnLogger) {
   KelTest::ScratchDirectory scratch;
   struct Case {
      const char* name;
      bool alertDirectory;
   };
   for (const Case& c : {Case{"alert directory", true}, Case{"log directory", false}}) {
      SCOPED_TRACE(c.name);
      std::string logDir = scratch / "log";
      std::string alertDir = scratch / "alert/nested";
      TestConfig root = RootView([&](Config::View& v) {
         v.SetBool("alert/log/enabled", true);
         v.SetString("log/name", "kel");
         v.SetString("log/directory", logDir);
         if (c.alertDirectory) {
            v.SetString("alert/log/directory", alertDir);
         }
      });
      // Declared before `alerts` and therefore destroyed after it, because the function passed to
      // Initialize points into this object. A new one per round keeps the recorded arguments
      // apart.
      BuilderCall call;
      Alerts alerts;
      alerts.Initialize(*root, call.Builder());
      ASSERT_TRUE(call.called);
      std::string expectedDir = c.alertDirectory ? alertDir : logDir;
      EXPECT_EQ(call.directory, expectedDir);
      // The test creates neither directory itself, and the alert one is two levels deep, so
      // Initialize has to make the missing parents too.
      EXPECT_TRUE(std::filesystem::is_directory(expectedDir));
      // The configured "kel" gains the suffix "-alert". Size, number, level and mode are not
      // configured in this test, so the values expected below are the defaults.
      EXPECT_EQ(call.name, "kel-alert");
      EXPECT_EQ(call.maxSize, 1048576);
      EXPECT_EQ(call.maxNum, 5);
      EXPECT_EQ(call.level, "trivia");
      EXPECT_EQ(call.mode, "");
      EXPECT_EQ(call.errorText, "Failed to create alert log");

      ASSERT_NE(alerts.GetAlertLogger(), nullptr);
      EXPECT_EQ(alerts.GetAlertLogger()->GetName(), "Alert");
      LogManager::LevelList levels;
      GetDefaultLogManager()->GetLoggerLevels("Alert", levels);
      // The list starts out empty, so an entry in it must have come from the log manager's
      // settings for "Alert".
      EXPECT_FALSE(levels.empty());
      // Checks the whole path: the alert has to come out in the string behind the writer that the
      // builder made.
      alerts.Raise("to the alert log", "Source.cpp", 3);
      EXPECT_NE(call.text->GetString().find("Alert:to the alert log@ Source.cpp:3"),
                std::string::npos);
   }
}

TEST(Alerts, NoAlertLogWithoutItsDirectoryOrWriter) {
   KelTest::ScratchDirectory scratch;
   std::string blocker = scratch.Write("file");
   {
      KelTest::DefaultLogCapture log;
      Alerts alerts;
      alerts.Initialize(*RootView([&](Config::View& v) {
         v.SetBool("alert/log/enabled", true);
         // This path runs through a written file where a directory would be needed, so creating it
         // fails. NoBuilder then checks that the builder is not called after that failure.
         v.SetString("alert/log/directory", blocker + "/sub");
      }),
                        NoBuilder);
      EXPECT_EQ(alerts.GetAlertLogger(), nullptr);
      EXPECT_NE(log.Text().find("Failed to create alert log dir."), std::string::npos);
      // Losing the alert log must not cost the history, which is still expected to take the entry.
      alerts.Raise("still kept", "Source.cpp", 1);
      std::vector<std::string> history;
      alerts.GetHistory(history);
      EXPECT_EQ(history.size(), 1u);
   }
   BuilderCall call;
   // The second way to end up without an alert log: the directory is usable, but the builder
   // returns no writer.
   call.makeWriter = false;
   Alerts alerts;
   alerts.Initialize(*RootView([&](Config::View& v) {
      v.SetBool("alert/log/enabled", true);
      v.SetString("alert/log/directory", scratch.Path());
   }),
                     call.Builder());
   EXPECT_TRUE(call.called);
   EXPECT_EQ(alerts.GetAlertLogger(), nullptr);
   // No expectation follows; the check is that Raise returns normally when there is no alert
   // logger.
   alerts.Raise("logged only", "Source.cpp", 1);
}

} // namespace
} // namespace Pelion::Service
