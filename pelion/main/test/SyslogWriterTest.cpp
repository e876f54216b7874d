// The system-log writer's lines and priorities, and the process's one opening of the log.
#include "pelion/main/SyslogWriter.h"

#include "pelion/main/test/CapturedSyslog.h"

#include <gtest/gtest.h>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Pelion {
namespace {

using TestSupport::CapturedSyslog;

// Drives the system-log writer against a captured log and compares the exact priorities and texts
// it sends. Messages follow line ends, not calls: a partial line stays in the writer until a
// newline, Flush or Close sends it. Each test creates its capture before the writer or the opening
// call it is to record. This helper passes the length explicitly, so NUL bytes reach the writer
// too.
void Write(Writer& writer, const std::string& bytes) {
   writer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

using Messages = std::vector<std::pair<int, std::string>>;

TEST(SyslogWriter, SendsOneMessagePerNonEmptyLine) {
   struct Case {
      const char* name;
      std::vector<std::string> writes;
      std::vector<std::string> sent;
   };
   // The cases with a NUL give the string's length, because construction from a plain literal
   // would stop at that byte. The four bytes p, NUL, q, newline must arrive as one message with
   // \x03 in the place of the NUL.
   const Case cases[] = {
       {"line split over writes", {"a", "b\n"}, {"ab"}},
       {"empty line sends nothing", {"x\n\ny\n"}, {"x", "y"}},
       {"NUL continues the line", {std::string("p\0q\n", 4)}, {"p\x03q"}},
       {"trailing NUL", {std::string("r\0", 2), "\n"}, {"r\x03"}},
       {"unfinished line waits", {"one\ntwo"}, {"one"}},
       {"continuation lines", {"entry\n--> more\n"}, {"entry", "--> more"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CapturedSyslog syslog;
      Ref<SyslogWriter> writer;
      CreateSyslogWriter(writer);
      for (const std::string& bytes : c.writes) {
         Write(*writer, bytes);
      }
      Messages expected;
      for (const std::string& text : c.sent) {
         expected.emplace_back(LOG_INFO, text);
      }
      // The comparison runs while the writer is still alive, so in the unfinished case "two" is
      // still held back and only "one" has been sent.
      EXPECT_EQ(syslog.messages, expected);
   }
}

TEST(SyslogWriter, FlushAndCloseSendThePartialLine) {
   CapturedSyslog syslog;
   Ref<SyslogWriter> writer;
   CreateSyslogWriter(writer);
   Write(*writer, "half");
   writer->Flush();
   // The first flush empties the partial line, so the second must send nothing; otherwise "half"
   // would appear twice.
   writer->Flush();
   Write(*writer, "rest");
   writer->Close();
   EXPECT_EQ(syslog.messages, (Messages{{LOG_INFO, "half"}, {LOG_INFO, "rest"}}));
}

TEST(SyslogWriter, LevelsChooseThePriority) {
   CapturedSyslog syslog;
   Ref<SyslogWriter> writer;
   CreateSyslogWriter(writer);
   EXPECT_EQ(writer->GetDefaultPriority(), LOG_INFO);
   // The default is moved away from LOG_INFO so that levels 0 and 1, which fall back to it, can be
   // told apart from level 16, which maps to LOG_INFO.
   writer->SetDefaultPriority(LOG_NOTICE);
   const std::pair<int32_t, int> levels[] = {
       {2, LOG_CRIT},   {4, LOG_ERR},    {8, LOG_WARNING}, {16, LOG_INFO},
       {32, LOG_DEBUG}, {64, LOG_DEBUG}, {0, LOG_NOTICE},  {1, LOG_NOTICE},
   };
   Messages expected;
   for (const auto& [level, priority] : levels) {
      writer->WriteWithLevel(level, "m\n", 2);
      expected.emplace_back(priority, "m");
   }
   // A line goes at the priority of the write that ends it; plain writes use the default.
   writer->WriteWithLevel(64, "start ", 6);
   writer->WriteWithLevel(4, "end\n", 4);
   Write(*writer, "plain\n");
   expected.emplace_back(LOG_ERR, "start end");
   expected.emplace_back(LOG_NOTICE, "plain");
   EXPECT_EQ(syslog.messages, expected);
}

using Opens = std::vector<std::pair<std::string, int>>;

// Each returns the exit status of a child: 0 when the calls behaved.
int SecondOpenIsRefused() {
   CapturedSyslog syslog;
   bool first = OpenSyslog("kel", "local3");
   bool second = OpenSyslog("other", "user");
   // The single recorded opening shows that the second call was not merely reported as failed but
   // never reached the system log.
   return first && !second && syslog.opens == Opens{{"kel", LOG_LOCAL3}} ? 0 : 1;
}

int UnknownFacilityLeavesTheLogUnopenedForGood() {
   CapturedSyslog syslog;
   bool first = OpenSyslog("kel", "local7");
   // The refused first call has already used up the process's one opening, so another facility
   // name doesn't help.
   bool second = OpenSyslog("kel", "local0");
   return !first && !second && syslog.opens.empty() ? 0 : 1;
}

int EmptyIdentityStandsForTheProgramName() {
   CapturedSyslog syslog;
   bool first = OpenSyslog("", "authpriv");
   // The identity is recorded as "(null)"; glibc's openlog uses the program name when it is given
   // a null identity.
   return first && syslog.opens == Opens{{"(null)", LOG_AUTHPRIV}} ? 0 : 1;
}

// The opened flag belongs to the process, so each sequence runs in a child of its own.
TEST(SyslogWriterDeathTest, OnlyTheFirstOpenOfTheProcessCounts) {
   // In this style each child runs the test program afresh up to the death test, so it doesn't
   // inherit an opened flag set earlier in the parent.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(_exit(SecondOpenIsRefused()), testing::ExitedWithCode(0), "");
   EXPECT_EXIT(_exit(UnknownFacilityLeavesTheLogUnopenedForGood()), testing::ExitedWithCode(0), "");
   EXPECT_EXIT(_exit(EmptyIdentityStandsForTheProgramName()), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Pelion
