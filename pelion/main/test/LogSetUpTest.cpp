// The log set-up from "log/..." keys: writers made, levels, the early-log replay, the collected
// errors and the failures that stop start-up.
#include "pelion/main/LogSetUp.h"

#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogLineSettings.h"
#include "pelion/core/LogManagerImpl.h"
#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/RingBufferWriter.h"
#include "pelion/core/TypeName.h"
#include "pelion/main/test/CapturedSyslog.h"
#include "pelion/system/BacktraceSettings.h"
#include "testsupport/RedirectedDescriptor.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace Pelion::Service;
using KelTest::ReadFile;
using KelTest::RedirectedDescriptor;
using KelTest::ScratchDirectory;
using Pelion::Ref;
using Pelion::TestSupport::CapturedSyslog;

// Runs the log set-up on logger trees built for each test and checks the writers left on the
// output, the levels and process-wide settings, and the text that reached console, files and
// syslog. LogSetUpRun sets the stages: construct, Set() the keys, Run(), then end the capture
// before asserting. Failures come in two kinds: collected ones are printed after "Encountered
// errors" and the set-up goes on, while others leave Run() as exceptions. The settings touched
// belong to the process, so the destructor puts them back, and the default logger tree is set up
// only in a child process.
const char* const kHeaderPattern =
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}) - time the service was )"
    R"(last started, Section for .*, pid=(\d+), version=.*, build=.*, option=Release)";

// A logger tree like the default one (an "EarlyInit" ring, level verbose) with a manager of its
// own, a scratch configuration, and standard output caught in a file until Console(). Puts the
// process-wide line settings back afterwards.
class LogSetUpRun {
public:
   // With a path given, standard output goes there instead of to the scratch file that Console()
   // reads, so such runs use EndCapture().
   explicit LogSetUpRun(const char* stdoutPath = nullptr) {
      manager = new LogManagerImpl();
      Ref<Pelion::RingBufferWriter> ring;
      Pelion::NewRingStringWriter(65536, ring);
      Ref<LogWriter> early;
      CreateLogWriter("trivia", ring.Get(), "continue", early);
      CreateRootLogger({{"EarlyInit", early}}, "Default", manager.Get(), logger);
      logger->level = kLogVerbose;
      CreateScratchConfig(config);
      config->GetRootView(root);

      // Text already buffered belongs to the real standard output; unflushed, it would turn up in
      // the capture.
      std::fflush(stdout);
      const std::string target = stdoutPath != nullptr ? stdoutPath : ConsolePath();
      int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      console = std::make_unique<RedirectedDescriptor>(STDOUT_FILENO, fd);
      // The number is given up at once, so RedirectedDescriptor may use it only during its
      // construction.
      close(fd);
   }
   // The logger closes while the capture is still on, so whatever closing prints stays out of the
   // test report. The settings are reset only after that, when no writer of this run needs them.
   ~LogSetUpRun() {
      logger->Close();
      EndCapture();
      SetComponentName("-");
      SetUseOldLogPrefix(false);
      SetUseFastPath(true);
      Pelion::System::SetBacktraceSettings(backtraceSettings);
   }
   LogSetUpRun(const LogSetUpRun&) = delete;
   LogSetUpRun& operator=(const LogSetUpRun&) = delete;

   // May be called several times before Run(); tests add a case's keys to common ones this way.
   void Set(const std::vector<std::pair<std::string, std::string>>& keys) {
      for (const auto& [key, value] : keys) {
         root->SetString(key, value);
      }
   }
   void Run() { SetUpLogging(config.Get(), logger.Get(), manager.Get(), appManager, appLogger); }

   // The writer of that name in the output, null when there is none.
   Ref<LogWriter> Writer(const std::string& name) {
      Ref<LogWriter> writer;
      // The lookup takes the writer out and puts it back, so an entry logged in between would miss
      // it. Call it only while nothing else logs to this tree.
      if (logger->GetOutput()->RemoveWriter(name, writer)) {
         logger->GetOutput()->AddWriter(name, writer.Get());
      }
      return writer;
   }
   // Ends the capture, so that what the test reports afterwards reaches the real standard
   // output, and returns what the console received.
   std::string Console() {
      // The file is read only after the flush, else text still in the stdio buffer would be
      // missing.
      EndCapture();
      return ReadFile(ConsolePath());
   }
   // Can be called again without harm: resetting an empty pointer does nothing, and the destructor
   // relies on that after a test has ended the capture itself.
   void EndCapture() {
      std::fflush(stdout);
      console.reset();
   }
   std::string ConsolePath() const { return scratch / "console.txt"; }
   // Only a name. The directory is not made here, so finding it later shows that the set-up
   // created it.
   std::string LogDirectory() const { return scratch / "logs"; }

   // Declared first and so destroyed last, which keeps the directory in place while the loggers
   // and writers are released.
   ScratchDirectory scratch;
   Ref<LogManagerImpl> manager;
   Ref<Logger> logger;
   Ref<Config> config;
   Ref<Config::View> root;
   Ref<LogManager> appManager;
   Ref<Logger> appLogger;

private:
   // Read when the object is created, before Run() can change the process's settings, so the
   // destructor has the earlier state to restore.
   Pelion::System::BacktraceSettings backtraceSettings = Pelion::System::GetBacktraceSettings();
   std::unique_ptr<RedirectedDescriptor> console;
};

// Builds the text the set-up prints for a collected error. typeid on the reference yields the
// thrown type rather than the base, and what() follows the type name with no separator.
std::string ErrorText(const Pelion::Exception& e) {
   return "Exception: " + Pelion::GetTypeName(typeid(e)) + e.what();
}

bool Contains(const std::string& text, const std::string& part) {
   return text.find(part) != std::string::npos;
}

TEST(LogSetUp, WithoutKeysLogsToTheConsoleAtInfoAndReplaysEarlyLogs) {
   LogSetUpRun run;
   // At this point the "EarlyInit" ring is the only writer, so the entry can reach the console
   // only through the replay.
   Log(run.logger.Get(), kLogInfo, "entry before set-up");
   run.Run();
   // Entries made after the set-up reach the console too.
   Log(run.logger.Get(), kLogInfo, "entry after set-up");
   const std::string console = run.Console();

   EXPECT_FALSE(run.Writer("file"));
   EXPECT_FALSE(run.Writer("syslog"));
   // The ring's writer is gone once its content has been replayed.
   EXPECT_FALSE(run.Writer("EarlyInit"));
   ASSERT_TRUE(run.Writer("console"));
   EXPECT_EQ(run.logger->level, kLogInfo);
   EXPECT_TRUE(GetUseFastPath());
   EXPECT_EQ(run.appLogger.Get(), run.logger.Get());
   EXPECT_EQ(run.appManager.Get(), static_cast<LogManager*>(run.manager.Get()));
   // Fixes the order: the replay between its two banners, then the set-up's own lines, then later
   // entries. The quotes around the level are empty because no "log/level" was set. Since [^\n]*
   // cannot cross a line end, each piece has to match within its own line.
   const std::regex order("Dumping early logs:\n"
                          "\n------ Early init logs start --------\n[^\n]*entry before set-up\n"
                          "\n------ Early init logs end   --------\n"
                          "[^\n]* warning [^\n]*Unrecognized log/level '' using 'info'\n"
                          "[^\n]*Logging uses fast path: true\n"
                          "[^\n]*entry after set-up\n$");
   EXPECT_TRUE(std::regex_search(console, order)) << console;
   EXPECT_FALSE(Contains(console, "Encountered errors")) << console;
}

TEST(LogSetUp, NoConsoleByDefaultWhenStandardOutputIsDiscarded) {
   LogSetUpRun run("/dev/null");
   run.Run();
   // Ends the first redirection before the second run starts its own, so the two do not nest.
   run.EndCapture();
   EXPECT_FALSE(run.Writer("console"));

   LogSetUpRun forced("/dev/null");
   // An explicit key beats the check for a discarded standard output.
   forced.Set({{"log/outputToConsole", "true"}});
   forced.Run();
   forced.EndCapture();
   EXPECT_TRUE(forced.Writer("console"));
}

TEST(LogSetUp, LevelReachesEveryRegisteredLoggerAndChoosesTheFastPath) {
   struct Case {
      const char* level;
      const char* useFastPath; // null: not set
      int32_t wantLevel;
      bool wantFastPath;
   };
   // Without the key the level decides: verbose and trivia turn the fast path off, info leaves it
   // on. The "verbose" with "true" and "error" with "false" cases show the key winning in both
   // directions.
   const Case cases[] = {
       {"verbose", nullptr, kLogVerbose, false}, {"trivia", nullptr, kLogTrivia, false},
       {"verbose", "true", kLogVerbose, true},   {"info", nullptr, kLogInfo, true},
       {"error", "false", kLogError, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.level) + ", useFastPath " +
                   (c.useFastPath != nullptr ? c.useFastPath : "unset"));
      LogSetUpRun run;
      Ref<Logger> early;
      // Starts at panic, a level no case asks for, so a logger the set-up did not reach would fail
      // the comparison.
      CreateLogger(run.logger.Get(), "early", kLogPanic, early);
      run.Set({{"log/level", c.level}});
      if (c.useFastPath != nullptr) {
         run.Set({{"log/useFastPath", c.useFastPath}});
      }
      run.Run();
      const std::string console = run.Console();
      EXPECT_EQ(run.logger->level, c.wantLevel);
      EXPECT_EQ(early->level, c.wantLevel);
      EXPECT_EQ(GetUseFastPath(), c.wantFastPath);
      // That line goes out at info.
      const std::string line =
          std::string("Logging uses fast path: ") + (c.wantFastPath ? "true" : "false");
      // Higher numbers mean more detail, so the line shows when the level is info or above. With
      // "error" it must be absent, and that case checks just this.
      EXPECT_EQ(Contains(console, line), c.wantLevel >= kLogInfo);
   }
}

TEST(LogSetUp, UnknownLevelFallsBackToInfoAndLeavesOtherLoggersAlone) {
   LogSetUpRun run;
   Ref<Logger> early;
   // The error level has to differ from the info fallback; otherwise a logger wrongly changed
   // would look the same as one left alone.
   CreateLogger(run.logger.Get(), "early", kLogError, early);
   run.Set({{"log/level", "loud"}});
   run.Run();
   const std::string console = run.Console();
   EXPECT_EQ(run.logger->level, kLogInfo);
   EXPECT_EQ(early->level, kLogError);
   EXPECT_TRUE(Contains(console, "Unrecognized log/level 'loud' using 'info'"));
}

TEST(LogSetUp, ConfiguredLevelRulesWinOverLogLevel) {
   LogSetUpRun run;
   Ref<Logger> early;
   CreateLogger(run.logger.Get(), "early", kLogError, early);
   // "log/level" would take both loggers to verbose, while the rule names only "early"; the two
   // expected levels below therefore differ.
   run.Set({{"log/level", "verbose"},
            {"level[0000]/logName", "early"},
            {"level[0000]/logLevel", "warning"}});
   run.Run();
   run.EndCapture();
   EXPECT_EQ(run.logger->level, kLogVerbose);
   EXPECT_EQ(early->level, kLogWarning);
   // The rule holds for loggers registered later as well.
   Ref<Logger> late;
   // No level is passed here, so the warning level can only come from the stored rule.
   CreateLogger(run.logger.Get(), "early", late);
   EXPECT_EQ(late->level, kLogWarning);
}

TEST(LogSetUp, LogNameSetsTheComponentUnlessTheOldPrefixIsUsed) {
   struct Case {
      const char* useOldLogPrefix;
      const char* wantComponent;
   };
   // "-" is the name that the first run's destructor puts back, so finding it in the second case
   // means the set-up did not touch the component name.
   for (const Case& c : {Case{"false", "kelTest"}, Case{"true", "-"}}) {
      SCOPED_TRACE(c.useOldLogPrefix);
      LogSetUpRun run;
      run.Set({{"log/name", "kelTest"}, {"log/useOldLogPrefix", c.useOldLogPrefix}});
      run.Run();
      run.EndCapture();
      EXPECT_STREQ(GetComponentName(), c.wantComponent);
      // The backtrace settings hold a callable, and it has to give the same name as the log lines
      // use.
      EXPECT_STREQ(Pelion::System::GetBacktraceSettings().componentName(), c.wantComponent);
      EXPECT_EQ(GetUseOldLogPrefix(), std::string(c.useOldLogPrefix) == "true");
   }
}

TEST(LogSetUp, MalformedValuesAreReportedOnceAndSetUpGoesOn) {
   struct Case {
      const char* key;
      const char* value;
      const char* message;
   };
   const Case cases[] = {
       {"log/useOldLogPrefix", "maybe", "Config Value not a boolean"},
       {"log/maxFileNum", "ten", "Config Value not an integer"},
       {"log/outputToConsole", "loudly", "Config Value not a boolean"},
       {"log/outputToSyslog", "2x", "Config Value not a boolean"},
       {"log/useFastPath", "fast", "Config Value not a boolean"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      LogSetUpRun run;
      // A valid level is set first, so the bad value is the only thing wrong with the
      // configuration.
      run.Set({{"log/level", "info"}, {c.key, c.value}});
      run.Run();
      const std::string console = run.Console();
      // The text's newline continues the entry on a line of its own.
      const std::string want = "Encountered errors while reading log parameters: \n--> " +
                               ErrorText(Pelion::NumberFormatException(c.message));
      EXPECT_TRUE(Contains(console, want)) << console;
      // This holds for the bad "log/outputToConsole" as well: the default then applies, and
      // standard output is a file here, not /dev/null.
      EXPECT_TRUE(run.Writer("console"));
      EXPECT_EQ(run.logger->level, kLogInfo);
   }
}

TEST(LogSetUp, RefusedFileCountIsReportedAndLeavesNoMainFile) {
   LogSetUpRun run;
   const std::string directory = run.LogDirectory() + "/nested";
   // One file is just below the minimum of two, and the nested directory does not exist
   // beforehand.
   run.Set({{"log/directory", directory}, {"log/name", "kel"}, {"log/maxFileNum", "1"}});
   run.Run();
   const std::string console = run.Console();
   EXPECT_FALSE(run.Writer("file"));
   // The directory is made, with its parents, before the count is checked.
   EXPECT_TRUE(std::filesystem::is_directory(directory));
   EXPECT_TRUE(Contains(console, "Encountered errors while reading log parameters: \n--> " +
                                     ErrorText(Pelion::InvalidArgumentException(
                                         "At least two log files required. 1 specified"))))
       << console;
}

TEST(LogSetUp, UncreatableDirectoryIsReported) {
   LogSetUpRun run;
   // A plain file cannot be the parent of a directory, so creating "logs" beneath it fails
   // whatever rights the test runs with.
   const std::string blocker = run.scratch.Write("plain-file");
   run.Set({{"log/directory", blocker + "/logs"}, {"log/name", "kel"}});
   run.Run();
   const std::string console = run.Console();
   EXPECT_FALSE(run.Writer("file"));
   EXPECT_TRUE(
       Contains(console, ErrorText(Pelion::Exception("Failed to create safe logging directory"))))
       << console;
}

TEST(LogSetUp, MainLogFileReceivesTheEntries) {
   LogSetUpRun run;
   run.Set({{"log/directory", run.LogDirectory()},
            {"log/name", "kel"},
            {"log/fileLevel", "info"},
            {"log/outputToConsole", "false"}});
   // Logged before the file writer exists, so it gets into the file through the replay.
   Log(run.logger.Get(), kLogInfo, "early entry");
   run.Run();
   run.EndCapture();
   Ref<LogWriter> file = run.Writer("file");
   ASSERT_TRUE(file);
   EXPECT_TRUE(file->IsLevelEnabled(kLogInfo));
   EXPECT_FALSE(file->IsLevelEnabled(kLogVerbose));
   Log(run.logger.Get(), kLogInfo, "entry after set-up");
   // Closing comes before reading so that the file is complete. The destructor closes the logger a
   // second time, which Close() has to tolerate.
   run.logger->Close();

   const std::string text = ReadFile(run.LogDirectory() + "/kel.log");
   // The header has to be the very start of the file, ahead of the replayed entries.
   EXPECT_TRUE(std::regex_search(text, std::regex(std::string("^") + kHeaderPattern))) << text;
   EXPECT_TRUE(Contains(text, "early entry")) << text;
   EXPECT_TRUE(Contains(text, "entry after set-up")) << text;
   // Verbose entries of the set-up itself stay out of an info file.
   EXPECT_FALSE(Contains(text, "Dumping early logs:")) << text;
}

TEST(LogSetUp, MalformedMaxFileSizeKeepsTheMainFile) {
   LogSetUpRun run;
   run.Set(
       {{"log/directory", run.LogDirectory()}, {"log/name", "kel"}, {"log/maxFileSize", "huge"}});
   run.Run();
   const std::string console = run.Console();
   // A bad size is reported but the file is still opened, whereas a refused file count leaves no
   // file writer at all.
   EXPECT_TRUE(run.Writer("file"));
   EXPECT_TRUE(
       Contains(console, ErrorText(Pelion::NumberFormatException("Config Value not an integer"))))
       << console;
}

TEST(LogSetUp, OldPrefixStillNamesTheFilesAfterLogName) {
   LogSetUpRun run;
   run.Set({{"log/directory", run.LogDirectory()},
            {"log/name", "kel"},
            {"log/useOldLogPrefix", "true"}});
   run.Run();
   run.EndCapture();
   // The component stays "-", yet the file below is kel.log: the file name comes from the
   // "log/name" key, not from the component name.
   EXPECT_STREQ(GetComponentName(), "-");
   EXPECT_TRUE(run.Writer("file"));
   EXPECT_TRUE(std::filesystem::exists(run.LogDirectory() + "/kel.log"));
}

TEST(LogSetUp, AlternateLogDefaultsFollowItsLevel) {
   LogSetUpRun run;
   // No name or directory is given for the alternate log. Its level "verbose" then serves as the
   // writer's name and as the file suffix, and the main log's directory is used.
   run.Set({{"log/directory", run.LogDirectory()},
            {"log/name", "kel"},
            {"alternateLog[0000]/fileLevel", "verbose"}});
   run.Run();
   const std::string console = run.Console();
   Ref<LogWriter> alternate = run.Writer("verbose");
   ASSERT_TRUE(alternate);
   EXPECT_TRUE(alternate->IsLevelEnabled(kLogVerbose));
   EXPECT_FALSE(alternate->IsLevelEnabled(kLogTrivia));
   EXPECT_TRUE(std::filesystem::exists(run.LogDirectory() + "/kel-verbose.log"));
   EXPECT_FALSE(Contains(console, "Encountered errors")) << console;
}

TEST(LogSetUp, EachAlternateLogFailsOnItsOwn) {
   LogSetUpRun run;
   const std::string other = run.scratch / "other";
   // Entry 0000 has an unknown level, 0001 takes the name "file" that the main log already holds,
   // and 0002 asks for too few files; its odd rollover action raises no error. Only 0003 is valid,
   // and it must come up although the three before it failed.
   run.Set({{"log/directory", run.LogDirectory()},
            {"log/name", "kel"},
            {"alternateLog[0000]/fileLevel", "loud"},
            {"alternateLog[0001]/name", "file"},
            {"alternateLog[0002]/rolloverFailureAction", "ignored here"},
            {"alternateLog[0002]/maxFileNum", "0"},
            {"alternateLog[0003]/name", "audit"},
            {"alternateLog[0003]/directory", other},
            {"alternateLog[0003]/fileLevel", "warning"}});
   run.Run();
   const std::string console = run.Console();
   // The clash over the name "file" costs the alternate log, not the main one.
   EXPECT_TRUE(run.Writer("file"));
   Ref<LogWriter> audit = run.Writer("audit");
   ASSERT_TRUE(audit);
   EXPECT_FALSE(audit->IsLevelEnabled(kLogInfo));
   EXPECT_TRUE(std::filesystem::exists(other + "/kel-audit.log"));
   EXPECT_TRUE(Contains(console, "\n--> " + ErrorText(Pelion::InvalidArgumentException(
                                                "Bad log level in configuration."))))
       << console;
   EXPECT_TRUE(Contains(console, "\n--> " + ErrorText(Pelion::AlreadyExistsException())))
       << console;
   EXPECT_TRUE(Contains(console, "\n--> " + ErrorText(Pelion::InvalidArgumentException(
                                                "At least two log files required. 0 specified"))))
       << console;
}

TEST(LogSetUp, FailuresThatStopStartUp) {
   struct Case {
      const char* name;
      std::vector<std::pair<std::string, std::string>> keys;
      std::string message;
   };
   // One character more than the 48 that the message allows.
   const std::string longName(49, 'n');
   const Case cases[] = {
       {"empty name",
        {{"log/name", ""}},
        "Invalid argument : Component name is empty string. Must be 1-48 USASCII characters."},
       {"long name",
        {{"log/name", longName}},
        "Invalid argument : Component name is longer than 48 bytes. Must be 1-48 USASCII "
        "characters."},
       {"file level",
        {{"log/name", "kel"}, {"log/fileLevel", "loud"}},
        "Invalid argument : Bad log level in configuration."},
       {"failure action",
        {{"log/name", "kel"}, {"log/rolloverFailureAction", "retry"}},
        "Invalid argument : Bad failure action string"},
       {"console level",
        {{"log/consoleLevel", "Info"}},
        "Invalid argument : Bad log level in configuration."},
       {"syslog level",
        {{"log/outputToSyslog", "true"}, {"log/syslogLevel", "all"}},
        "Invalid argument : Bad log level in configuration."},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      LogSetUpRun run;
      // The directory is common to the cases, since the file level and failure action belong to
      // the main log file.
      run.Set({{"log/directory", run.LogDirectory()}});
      run.Set(c.keys);
      // Stays in place if Run() returns normally, so a case that fails to throw shows up as a
      // readable mismatch. An exception of another type is not caught and fails the test.
      std::string message = "(set-up went on)";
      try {
         run.Run();
      } catch (const Pelion::InvalidArgumentException& e) {
         message = e.what();
      }
      // Comes before the check so that a failure is reported on the real standard output and not
      // in the capture file.
      run.EndCapture();
      EXPECT_EQ(message, c.message);
   }
}

TEST(LogSetUp, TakenWriterNameStopsStartUp) {
   LogSetUpRun run;
   Ref<LogWriter> taken = run.Writer("EarlyInit");
   // Puts the ring's writer under a second name, so the set-up finds "console" occupied when it
   // adds its own. The same exception from an alternate log is only collected; here it leaves
   // Run().
   run.logger->GetOutput()->AddWriter("console", taken.Get());
   bool refused = false;
   try {
      run.Run();
   } catch (const Pelion::AlreadyExistsException&) {
      refused = true;
   }
   run.EndCapture();
   EXPECT_TRUE(refused);
}

// Exit status 0 when the set-up worked on the process's own logger tree.
int SetUpOfTheDefaultTree() {
   Ref<Config> config;
   CreateScratchConfig(config);
   Ref<Config::View> root;
   config->GetRootView(root);
   root->SetString("log/outputToConsole", "false");
   // Error differs from the info fallback, so the level check below proves that the key reached
   // the default logger.
   root->SetString("log/level", "error");
   Ref<LogManager> appManager;
   Ref<Logger> appLogger;
   SetUpLogging(config.Get(), appManager, appLogger);
   Ref<LogWriter> early;
   // RemoveWriter returns false when the name is unknown, which here means that the set-up has
   // already taken the early writer away.
   const bool earlyGone = !GetDefaultLogger()->GetOutput()->RemoveWriter("EarlyInit", early);
   return earlyGone && appLogger.Get() == GetDefaultLogger() &&
                  appManager.Get() == GetDefaultLogManager() &&
                  GetDefaultLogger()->level == kLogError
              ? 0
              : 1;
}

// The default tree belongs to the process, so it is set up in a child.
TEST(LogSetUpDeathTest, WithoutATreeGivenTheDefaultOneIsSetUp) {
   // In this style the child runs the test program anew, up to this statement, instead of
   // continuing from a fork with whatever threads and state the parent has.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // _exit leaves at once with the status, so exit handlers and static destructors cannot disturb
   // the result.
   EXPECT_EXIT(_exit(SetUpOfTheDefaultTree()), testing::ExitedWithCode(0), "");
}

TEST(LogSetUp, SyslogWriterAndItsHeaderLines) {
   struct Case {
      const char* writeHeader;
      bool headerFileWritable;
   };
   for (const Case& c : {Case{"true", true}, Case{"false", false}}) {
      SCOPED_TRACE(c.writeHeader);
      // Declared before the run so that it outlives it: the run's destructor closes the logger
      // while syslog is still captured.
      CapturedSyslog syslog;
      LogSetUpRun run;
      // In the second case the "missing" directory does not exist, so the header file cannot be
      // created. The set-up must neither make the directory nor report an error.
      const std::string headerFile =
          c.headerFileWritable ? run.scratch / "header.txt" : run.scratch / "missing/header.txt";
      run.Set({{"log/outputToSyslog", "true"},
               {"log/syslog/ident", "kelTest"},
               {"log/syslog/facility", "local3"},
               {"log/syslogLevel", "info"},
               {"log/syslog/logHeaderFile", headerFile},
               {"log/syslog/writeHeader", c.writeHeader},
               {"log/outputToConsole", "false"}});
      run.Run();
      const std::string console = run.Console();
      ASSERT_TRUE(run.Writer("syslog"));

      const std::regex header(std::string("^") + kHeaderPattern + "$");
      std::smatch match;
      if (c.headerFileWritable) {
         const std::string text = ReadFile(headerFile);
         ASSERT_TRUE(
             std::regex_match(text, match, std::regex(std::string("^") + kHeaderPattern + "\n$")))
             << text;
         // Group 1 is the time zone and group 2 the process id. The match points into the text, so
         // it is read while that string is still alive.
         EXPECT_EQ(match[2], std::to_string(getpid()));
      } else {
         EXPECT_FALSE(std::filesystem::exists(headerFile));
      }
      // Stops the test here when nothing arrived, since front() on an empty list is undefined.
      ASSERT_FALSE(syslog.messages.empty());
      // The pattern ends without a newline, unlike the one for the file: a syslog message carries
      // the bare line.
      const bool headerSent = std::regex_match(syslog.messages.front().second, header);
      EXPECT_EQ(headerSent, std::string(c.writeHeader) == "true");
      // Entries go at their level's priority; the verbose ones of the set-up stay out.
      bool fastPathLine = false;
      for (const auto& [priority, text] : syslog.messages) {
         EXPECT_FALSE(Contains(text, "Dumping early logs:"));
         if (Contains(text, "Logging uses fast path: true")) {
            fastPathLine = true;
            // The recorded priority is the level alone, without the local3 facility.
            EXPECT_EQ(priority, LOG_INFO);
         }
      }
      EXPECT_TRUE(fastPathLine);
      EXPECT_FALSE(Contains(console, "Encountered errors"));
   }
}

} // namespace
