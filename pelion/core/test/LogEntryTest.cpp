// Log entries: the line format, escaping, context, nesting and whole entries under threads.
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLineSettings.h"
#include "pelion/core/LoggerTlsState.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/main/test/LogLinePattern.h"
#include "testsupport/RecordingWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <pthread.h>
#include <regex>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Pelion::Service;
using KelTest::RecordingWriter;
using Pelion::Ref;

int64_t WallClockMs() {
   timeval now;
   gettimeofday(&now, nullptr);
   return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

// The instant a line's date, time and zone name, in milliseconds since the epoch.
int64_t LineInstantMs(const std::string& date, const std::string& time, const std::string& zone) {
   tm broken = {};
   int ms = 0;
   sscanf(date.c_str(), "%d-%d-%d", &broken.tm_year, &broken.tm_mon, &broken.tm_mday);
   sscanf(time.c_str(), "%d:%d:%d.%d", &broken.tm_hour, &broken.tm_min, &broken.tm_sec, &ms);
   broken.tm_year -= 1900;
   broken.tm_mon -= 1;
   int64_t eastMinutes = 0;
   if (zone != "Z") {
      int hours = 0, minutes = 0;
      sscanf(zone.c_str() + 1, "%d:%d", &hours, &minutes);
      eastMinutes = (zone[0] == '+' ? 1 : -1) * (hours * 60 + minutes);
   }
   return (static_cast<int64_t>(timegm(&broken)) - eastMinutes * 60) * 1000 + ms;
}

std::string ThreadText() {
   char text[20];
   snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(pthread_self()));
   return text;
}

// Restores the process's time zone, component name and line settings after each test.
class LogEntryTest : public testing::Test {
protected:
   void SetUp() override {
      const char* tz = getenv("TZ");
      if (tz != nullptr) {
         savedTz = tz;
      }
      recorder = new RecordingWriter();
      CreateLoggerForWriter(recorder.Get(), "recorder", "Test", nullptr, logger);
   }
   void TearDown() override {
      if (savedTz) {
         setenv("TZ", savedTz->c_str(), 1);
      } else {
         unsetenv("TZ");
      }
      tzset();
      SetComponentName("-");
      SetUseOldLogPrefix(false);
      SetUseFastPath(true);
   }
   void UseZone(const char* tz) {
      setenv("TZ", tz, 1);
      tzset();
   }
   // The one line written since the last call, split into the pattern's groups.
   std::smatch LastLine() {
      std::vector<std::string> pieces = recorder->Pieces();
      recorder->Clear();
      EXPECT_EQ(pieces.size(), 1u);
      line = pieces.empty() ? std::string() : pieces.back();
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, std::regex(LogTest::kLinePattern))) << line;
      return match;
   }

   std::optional<std::string> savedTz;
   Ref<RecordingWriter> recorder;
   Ref<Logger> logger;
   std::string line;
};

struct LineCase {
   const char* label;
   const char* tz;
   int32_t level;
   std::string message;
   const char* zone;
   const char* levelName;
   std::string written;
};

const LineCase kLineCases[] = {
    {"utc", "UTC0", kLogInfo, "plain text", "Z", "info", "plain text"},
    {"east of UTC", "IST-5:30", kLogError, "x", "+05:30", "error", "x"},
    {"west of UTC", "PST8", kLogWarning, "x", "-08:00", "warning", "x"},
    {"trivia", "UTC0", kLogTrivia, "x", "Z", "trivia", "x"},
    {"panic", "UTC0", kLogPanic, "x", "Z", "panic", "x"},
    {"continuation", "UTC0", kLogInfo, "a\nb", "Z", "info", "a\n--> b"},
    {"final newline", "UTC0", kLogInfo, "done\n", "Z", "info", "done\n--> "},
    {"passed bytes", "UTC0", kLogInfo, std::string("\t\r\0\xc3\xa9\x80\xff", 7), "Z", "info",
     std::string("\t\r\0\xc3\xa9\x80\xff", 7)},
    {"escape", "UTC0", kLogInfo, "\x1b[0m", "Z", "info", "\\x1b[0m"},
    {"delete", "UTC0", kLogInfo, "\x7f", "Z", "info", "\\x7f"},
    {"control range", "UTC0", kLogInfo, "\x01\x08\x0b\x0c\x0e\x1f", "Z", "info",
     "\\x01\\x08\\x0b\\x0c\\x0e\\x1f"},
};

TEST_F(LogEntryTest, LinesFollowTheFormat) {
   logger->level = kLogTrivia;
   for (const LineCase& c : kLineCases) {
      SCOPED_TRACE(c.label);
      UseZone(c.tz);
      const int64_t before = WallClockMs();
      Log(logger.Get(), c.level, "%1", c.message);
      const int64_t after = WallClockMs();
      std::smatch match = LastLine();
      if (match.empty()) {
         continue;
      }
      EXPECT_EQ(match[3], c.zone);
      EXPECT_EQ(match[4], c.levelName);
      EXPECT_EQ(match[5], "-");
      EXPECT_EQ(match[6], ThreadText());
      EXPECT_EQ(match[7], "Test");
      EXPECT_EQ(match[8], "");
      EXPECT_EQ(match[9], c.written);
      const int64_t stamped = LineInstantMs(match[1], match[2], match[3]);
      EXPECT_LE(before, stamped);
      EXPECT_LE(stamped, after);
   }
}

TEST_F(LogEntryTest, PlainMessageIsTakenAsItIs) {
   Log(logger.Get(), kLogInfo, "100%1 sure\0 not this");
   std::smatch match = LastLine();
   ASSERT_FALSE(match.empty());
   EXPECT_EQ(match[9], "100%1 sure");
}

TEST_F(LogEntryTest, TemplateRendersArguments) {
   Log(logger.Get(), kLogInfo, "[A::B] %2 of %1 (%3)", 7, std::string("three"), true);
   std::smatch match = LastLine();
   ASSERT_FALSE(match.empty());
   EXPECT_EQ(match[9], "[A::B] three of 7 (true)");
}

void ThrowingRender(Pelion::Writer&, const void*, const void*) {
   throw Pelion::InvalidStateException();
}

TEST_F(LogEntryTest, FailingArgumentStillEndsTheEntry) {
   Log(logger.Get(), kLogInfo, "before %1 after",
       Pelion::FormatArg(&ThrowingRender, nullptr, nullptr));
   std::smatch match = LastLine();
   ASSERT_FALSE(match.empty());
   EXPECT_EQ(match[9], "before ");
   // Had the entry stayed open, the next one would count as nested.
   Log(logger.Get(), kLogInfo, "next");
   match = LastLine();
   ASSERT_FALSE(match.empty());
   EXPECT_EQ(match[9], "next");
}

TEST_F(LogEntryTest, ComponentNameIsOneTo48Bytes) {
   const std::string longest(48, 'c');
   SetComponentName(longest);
   Log(logger.Get(), kLogInfo, "x");
   std::smatch match = LastLine();
   ASSERT_FALSE(match.empty());
   EXPECT_EQ(match[5], longest);

   struct Refused {
      std::string name;
      const char* message;
   };
   const Refused refused[] = {
       {"", "Invalid argument : Component name is empty string. Must be 1-48 USASCII characters."},
       {std::string(49, 'c'), "Invalid argument : Component name is longer than 48 bytes. Must "
                              "be 1-48 USASCII characters."},
   };
   for (const Refused& r : refused) {
      try {
         SetComponentName(r.name);
         ADD_FAILURE() << "accepted " << r.name.size() << " bytes";
      } catch (const Pelion::InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), r.message);
      }
      EXPECT_EQ(GetComponentName(), longest);
   }
}

TEST_F(LogEntryTest, ContextPairsFollowTheLoggerNameInKeyOrder) {
   EXPECT_EQ(SetThreadLogContext("b", "2"), "");
   EXPECT_EQ(SetThreadLogContext("a", "1"), "");
   Log(logger.Get(), kLogInfo, "x");
   std::smatch match = LastLine();
   ASSERT_FALSE(match.empty());
   EXPECT_NE(line.find("sub=Test a=1 b=2] x\n"), std::string::npos) << line;

   EXPECT_EQ(SetThreadLogContext("a", "9"), "1");
   EXPECT_EQ(GetThreadLogContext("a"), "9");
   EXPECT_EQ(SetThreadLogContext("a", ""), "9");
   EXPECT_EQ(SetThreadLogContext("b", ""), "2");
   EXPECT_EQ(SetThreadLogContext("missing", ""), "");
   Log(logger.Get(), kLogInfo, "x");
   match = LastLine();
   ASSERT_FALSE(match.empty());
   EXPECT_EQ(match[8], "");
}

TEST_F(LogEntryTest, AskingForContextCreatesNoState) {
   bool hadState = true;
   std::string value = "unset";
   std::thread fresh([&] {
      value = GetThreadLogContext("opID");
      hadState = FindLoggerTlsState() != nullptr;
   });
   fresh.join();
   EXPECT_EQ(value, "");
   EXPECT_FALSE(hadState);
}

TEST_F(LogEntryTest, OldPrefixForm) {
   SetUseOldLogPrefix(true);
   SetThreadLogContext("opID", "op-1");
   Log(logger.Get(), kLogWarning, "x");
   SetThreadLogContext("opID", "");
   const std::vector<std::string> pieces = recorder->Pieces();
   ASSERT_EQ(pieces.size(), 1u);
   const std::regex old(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}) )"
                        R"(\[([0-9A-F]{8}) warning 'Test' opID=op-1\] x\n$)");
   std::smatch match;
   ASSERT_TRUE(std::regex_match(pieces[0], match, old)) << pieces[0];
   EXPECT_EQ(match[2], ThreadText());
}

TEST_F(LogEntryTest, WriterThatLogsProducesANestedLine) {
   int nested = 0;
   recorder->onWrite = [&](const std::string&) {
      if (nested++ == 0) {
         Log(logger.Get(), kLogInfo, "inner %1", 1);
      }
   };
   Log(logger.Get(), kLogInfo, "outer");
   recorder->onWrite = nullptr;
   const std::vector<std::string> pieces = recorder->Pieces();
   ASSERT_EQ(pieces.size(), 2u);
   std::smatch match;
   const std::regex pattern(LogTest::kLinePattern);
   ASSERT_TRUE(std::regex_match(pieces[0], match, pattern)) << pieces[0];
   EXPECT_EQ(match[9], "outer");
   ASSERT_TRUE(std::regex_match(pieces[1], match, pattern)) << pieces[1];
   EXPECT_EQ(match[9], "(Log recursion level 2) inner 1");

   // The thread is back at one writer: the next entry is not nested.
   recorder->Clear();
   Log(logger.Get(), kLogInfo, "after");
   match = LastLine();
   ASSERT_FALSE(match.empty());
   EXPECT_EQ(match[9], "after");
}

// Writes every line to standard error and logs again while `keepLogging` accepts the line.
class StderrLoggingWriter : public Pelion::Writer, public Pelion::ObjectImpl {
public:
   explicit StderrLoggingWriter(std::function<bool(const std::string&)> keepLogging)
       : keepLogging(std::move(keepLogging)) {}
   void Write(const void* data, int32_t length) override {
      ssize_t ignored = write(2, data, static_cast<size_t>(length));
      (void)ignored;
      if (keepLogging(std::string(static_cast<const char*>(data), static_cast<size_t>(length)))) {
         Log(logger, kLogInfo, "again");
      }
   }
   void Close() override {}
   Logger* logger = nullptr;

private:
   std::function<bool(const std::string&)> keepLogging;
};

void LogThroughStderrWriter(std::function<bool(const std::string&)> keepLogging) {
   Ref<StderrLoggingWriter> writer(new StderrLoggingWriter(std::move(keepLogging)));
   Ref<Logger> own;
   CreateLoggerForWriter(writer.Get(), "stderr", "Nest", nullptr, own);
   writer->logger = own.Get();
   Log(own.Get(), kLogInfo, "first");
}

TEST(LogEntryDeathTest, ThirdNestingWritesItsLineAndAborts) {
   // A writer that stops after the third nesting: the abort comes when that entry ends.
   EXPECT_EXIT(LogThroughStderrWriter([](const std::string& line) {
                  return line.find("(Log recursion level 4)") == std::string::npos;
               }),
               testing::KilledBySignal(SIGABRT), R"(\(Log recursion level 4\) again)");
   // A writer that logs on every line: the abort comes before a fourth nesting begins.
   EXPECT_EXIT(LogThroughStderrWriter([](const std::string&) { return true; }),
               testing::KilledBySignal(SIGABRT), R"(\(Log recursion level 4\) again)");
}

TEST_F(LogEntryTest, LongEntryReachesEveryWriterInSeveralPieces) {
   Ref<RecordingWriter> second(new RecordingWriter());
   Ref<LogWriter> secondWriter;
   CreateLogWriter("trivia", second.Get(), "continue", secondWriter);
   logger->GetOutput()->AddWriter("second", secondWriter.Get());
   const std::string payload(3000, 'p');
   Log(logger.Get(), kLogInfo, "%1", payload);
   for (RecordingWriter* writer : {recorder.Get(), second.Get()}) {
      EXPECT_GT(writer->Pieces().size(), 1u);
      std::smatch match;
      const std::string text = writer->Text();
      ASSERT_TRUE(std::regex_match(text, match, std::regex(LogTest::kLinePattern)));
      EXPECT_EQ(match[9], payload);
   }
}

// Many threads log short and long entries at once: every entry arrives whole, once, in its
// thread's order.
void CheckConcurrentEntries(bool fastPath) {
   SetUseFastPath(fastPath);
   Ref<RecordingWriter> recorder(new RecordingWriter());
   Ref<Logger> logger;
   CreateLoggerForWriter(recorder.Get(), "recorder", "Many", nullptr, logger);
   constexpr int kThreads = 8;
   constexpr int kEntries = 400;
   const std::string longPayload(3000, 'L');
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
         SetThreadLogContext("opID", "op" + std::to_string(t));
         for (int i = 0; i < kEntries; ++i) {
            Log(logger.Get(), kLogInfo, "t=%1 i=%2 %3", t, i,
                i % 40 == 0 ? longPayload : std::string("short"));
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   SetUseFastPath(true);

   const std::string text = recorder->Text();
   const std::regex pattern(LogTest::kLinePattern);
   const std::regex message(R"(^t=(\d+) i=(\d+) (short|L{3000})$)");
   std::map<int, int> next;
   size_t start = 0;
   int lines = 0;
   while (start < text.size()) {
      const size_t end = text.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      const std::string line = text.substr(start, end + 1 - start);
      start = end + 1;
      ++lines;
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, pattern)) << line.substr(0, 200);
      const std::string body = match[9];
      std::smatch fields;
      ASSERT_TRUE(std::regex_match(body, fields, message)) << body.substr(0, 200);
      const int t = std::stoi(fields[1]);
      const int i = std::stoi(fields[2]);
      EXPECT_EQ(match[8], " opID=op" + std::to_string(t));
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
   }
   EXPECT_EQ(lines, kThreads * kEntries);
}

TEST(LogEntryThreads, EntriesStayWholeWithFastPath) {
   CheckConcurrentEntries(true);
}

TEST(LogEntryThreads, EntriesStayWholeWithoutFastPath) {
   CheckConcurrentEntries(false);
}

} // namespace
