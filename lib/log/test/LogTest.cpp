// Tests of the base library's log, observed through custom outputs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/lock/userlock.h"
#include "lib/log/log.h"
#include "lib/log/logState.h"

namespace {

// Drives a log state through LogV and compares what reaches its outputs. Capture gathers the
// delivered pieces in gLines and Captured returns a copy of them, both under gMutex because
// several threads may log at once. Each LogStateTest case has its own state_, but gLines is
// shared, so SetUp empties it. Lines logged before Attach wait in the state and appear once the
// output is added. The remaining tests cover admission of outputs, argument limits, the process's
// own log and the product details.
struct Line {
   int level;
   std::string text;
   bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) {
   return out << line.level << " \"" << line.text << "\"";
}

std::mutex gMutex;
std::vector<Line> gLines;

// The mutex is not recursive and is held just for the append, so a call-back that uses Capture may
// log again afterwards on the same thread.
void Capture(int level, char* text) {
   std::lock_guard<std::mutex> hold(gMutex);
   gLines.push_back({level, text});
}

std::vector<Line> Captured() {
   std::lock_guard<std::mutex> hold(gMutex);
   return gLines;
}

// Declared apart from its definition because GCC takes an attribute in this position only on a
// declaration. Argument 3 is the format and checking starts at argument 4.
void LogTo(LogState* state, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogTo(LogState* state, int level, const char* format, ...) {
   va_list args;
   va_start(args, format);
   LogV(state, level, format, args);
   va_end(args);
}

// Releases what a state has gathered: outputs, pending lines, spare buffers and lock. No thread
// may still be logging to the state, nor log to it afterwards.
void FreeLogState(LogState& state) {
   for (uint32_t i = 0; i < state.outputCount; i++) {
      // Log_FreeOutput refuses an output that is attached to a log, so the link to its owner is
      // cut first.
      state.outputs[i]->owner = nullptr;
      Log_FreeOutput(state.outputs[i]);
   }
   if (state.lineBuffer != nullptr) {
      // Reached through lineBuffer, so it has to go before lineBuffer itself.
      free(state.lineBuffer->data);
      free(state.lineBuffer);
   }
   free(state.flushBuffer.load());
   free(state.formatBuffer.load());
   MXUser_DestroyRecLock(state.lock);
}

// Outputs are attached for good; each test gets its own state and frees it afterwards.
class LogStateTest : public ::testing::Test {
protected:
   void SetUp() override {
      std::lock_guard<std::mutex> hold(gMutex);
      gLines.clear();
   }

   void TearDown() override { FreeLogState(state_); }

   // Call it once per state: a second output with the fixed name "capture" would be refused. The
   // default of 150 is the highest maximum Log_NewCustomOutput accepts.
   void Attach(LogCustomMsgFunc callBack = Capture, int maxLevel = 150) {
      ASSERT_TRUE(LogAddOutput(&state_, Log_NewCustomOutput("capture", callBack, maxLevel)));
   }

   LogState state_;
};

// Nothing can be delivered before Attach, so the state itself must keep level and order. The 115
// message comes out as two lines that both carry its level, and the audit text gains the newline
// it lacked.
TEST_F(LogStateTest, PendingLinesReachTheFirstOutputInOrderWithTheirLevels) {
   LogTo(&state_, 125, "first %d\n", 1);
   LogTo(&state_, 115, "two\nlines\n");
   LogTo(&state_, 100, "audit without newline");
   LogTo(&state_, 130, "above the output level, never kept\n");
   EXPECT_TRUE(Captured().empty());

   Attach(Capture, 120);

   std::vector<Line> want = {{115, "two\n"}, {115, "lines\n"}, {100, "audit without newline\n"}};
   EXPECT_EQ(Captured(), want) << "the 125 line is above the output's maximum of 120";
}

TEST_F(LogStateTest, OldestPendingLinesGiveWayBeyond32KB) {
   const std::string filler(200, 'x');
   const int count = 400;
   for (int i = 0; i < count; i++) {
      LogTo(&state_, 125, "line %03d %s\n", i, filler.c_str());
   }
   Attach();

   std::vector<Line> lines = Captured();
   // A pending line costs its prefix plus 9 + 200 + 1 = 210 bytes of text. Only whole lines are
   // kept, hence the rounded-down division below.
   const size_t lineBytes = LOG_PREFIX_SIZE + strlen("line 000 ") + filler.size() + 1;
   ASSERT_EQ(lines.size(), LOG_LINE_BUFFER_SIZE / lineBytes);
   for (size_t i = 0; i < lines.size(); i++) {
      char want[16];
      // The survivors must be the newest lines: when n of the 400 remain, the first of them is
      // numbered 400 - n.
      snprintf(want, sizeof want, "line %03zu ", count - lines.size() + i);
      EXPECT_EQ(lines[i].text.substr(0, strlen(want)), want);
   }
}

// One call of an output's write function, which is told more than a custom call-back: whether the
// piece needs a prefix, and the mark byte inside that prefix.
struct Piece {
   std::string text;
   bool needsPrefix;
   char mark;
   bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Piece& piece) {
   return out << "\"" << piece.text << "\" " << piece.needsPrefix << " " << piece.mark;
}

std::vector<Piece> gPieces;

// Matches the write member of LogOutput, so a test can install it in place of the normal one. The
// text is taken by its length, and gPieces has no lock because just one single-threaded test uses
// it.
void RecordPiece(LogOutput*, const LogLinePrefix* prefix, bool needsPrefix, char* text,
                 size_t length) {
   gPieces.push_back({std::string(text, length), needsPrefix, prefix->bytes[LOG_PREFIX_FIRST]});
}

TEST_F(LogStateTest, MessagesSplitAfterEveryNewlineAndContinueAPartialLine) {
   Attach();
   // A partial line is passed on at once, so "b" and the "c" that completes it arrive as two
   // pieces.
   LogTo(&state_, 125, "a\nb");
   LogTo(&state_, 125, "c\n");
   std::vector<Line> want = {{125, "a\n"}, {125, "b"}, {125, "c\n"}};
   EXPECT_EQ(Captured(), want);

   gPieces.clear();
   // Swapping write on the attached output exposes the prefix decisions. The "f" piece needs no
   // prefix because "e" left its line open. The mark is F on the first piece of each message and T
   // on those after it.
   state_.outputs[0]->write = RecordPiece;
   LogTo(&state_, 125, "d\ne");
   LogTo(&state_, 125, "f\ng\n");
   std::vector<Piece> pieces = {
       {"d\n", true, 'F'}, {"e", true, 'T'}, {"f\n", false, 'F'}, {"g\n", true, 'T'}};
   EXPECT_EQ(gPieces, pieces);
}

// The same 40000-byte text takes two paths with different limits. Of 318 bytes, 1 + 3 * 105 = 316
// are used, as another character would reach 319. Of 32766 bytes, 1 + 3 * 10921 = 32764 are used,
// as another would reach 32767.
TEST_F(LogStateTest, LongMessagesAreCutAtAWholeUtf8Sequence) {
   // One ASCII byte, then three-byte characters: both limits fall inside a character.
   std::string text = "a";
   while (text.size() < 40000) {
      text += "\xE2\x82\xAC";
   }
   LogTo(&state_, 125, "%s", text.c_str()); // before any output: the 320-byte buffer
   Attach();
   LogTo(&state_, 125, "%s", text.c_str()); // the spare 32 KB buffer

   std::vector<Line> lines = Captured();
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_EQ(lines[0].text, text.substr(0, 1 + 3 * 105) + "\n");   // at most 318 + newline
   EXPECT_EQ(lines[1].text, text.substr(0, 1 + 3 * 10921) + "\n"); // at most 32766 + newline
}

TEST_F(LogStateTest, LinesLoggedUnderTheLockWaitAndAreCutToFitTheBuffer) {
   Attach();
   std::string text = "a";
   while (text.size() < 40000) {
      text += "\xE2\x82\xAC";
   }
   // While this thread holds the lock, LogTo must store its line instead of delivering it. By the
   // time the later unlocked call returns, both lines must have arrived, the older one first.
   LogLock(&state_);
   LogTo(&state_, 115, "%s", text.c_str());
   EXPECT_TRUE(Captured().empty()) << "a log call inside a locked one is kept for later";
   LogUnlock(&state_);
   LogTo(&state_, 125, "next\n");

   // Prefix, text and newline must fit the 32 KB ring.
   std::vector<Line> want = {{115, text.substr(0, 1 + 3 * 10894) + "\n"}, {125, "next\n"}};
   // The text is 1 + 3 * 10894 = 32683 bytes and its newline makes 32684, which leaves 84 bytes of
   // the 32768 for the prefix.
   EXPECT_EQ(Captured(), want);
}

// The call-back receives only a level and a text, so the state it should log to is handed over
// here.
LogState* gReentrantState;
bool gNestedDone;

// gNestedDone is set before the nested LogTo, because that line comes back to this same call-back
// and would otherwise recurse without end.
void CaptureAndLog(int level, char* text) {
   Capture(level, text);
   if (!gNestedDone) {
      gNestedDone = true;
      LogTo(gReentrantState, 115, "from the call-back\n");
   }
}

TEST_F(LogStateTest, CallBackMayLogItself) {
   gReentrantState = &state_;
   gNestedDone = false;
   Attach(CaptureAndLog);
   LogTo(&state_, 125, "outer\n");
   std::vector<Line> want = {{125, "outer\n"}, {115, "from the call-back\n"}};
   EXPECT_EQ(Captured(), want) << "the log lock must be released around the call-back";
}

// Lines of different threads may interleave freely, but each thread's numbers must arrive as 0, 1,
// 2 and so on, without gaps or repeats.
TEST_F(LogStateTest, ConcurrentLoggersKeepTheirOwnOrder) {
   Attach();
   const int threads = 4;
   const int perThread = 200;
   std::vector<std::thread> workers;
   for (int t = 0; t < threads; t++) {
      workers.emplace_back([this, t] {
         for (int i = 0; i < perThread; i++) {
            LogTo(&state_, 125, "%d %d\n", t, i);
         }
      });
   }
   for (std::thread& worker : workers) {
      worker.join();
   }

   std::vector<int> next(threads, 0);
   for (const Line& line : Captured()) {
      int t = -1;
      int i = -1;
      ASSERT_EQ(sscanf(line.text.c_str(), "%d %d", &t, &i), 2) << line;
      // Checked before t is used as an index into next.
      ASSERT_TRUE(t >= 0 && t < threads) << line;
      EXPECT_EQ(i, next[t]++) << line;
   }
   // Catches lines missing at a thread's end, which the loop above cannot notice: each counter
   // must have reached 200.
   EXPECT_EQ(next, std::vector<int>(threads, perThread));
}

// Threads logging for the first time at once race to create the lock: one is kept and every
// line is kept under it, until the first output takes them.
TEST_F(LogStateTest, FirstLoggersAtOnceShareTheLockTheyRaceToCreate) {
   const int threads = 8;
   // Holds the threads until all eight have arrived, so that their first log calls overlap. It
   // outlives them because they are joined below.
   std::latch start(threads);
   std::vector<std::thread> workers;
   for (int t = 0; t < threads; t++) {
      workers.emplace_back([this, t, &start] {
         start.arrive_and_wait();
         LogTo(&state_, 125, "first %d\n", t);
      });
   }
   for (std::thread& worker : workers) {
      worker.join();
   }
   Attach();

   std::vector<int> seen(threads, 0);
   for (const Line& line : Captured()) {
      int t = -1;
      ASSERT_EQ(sscanf(line.text.c_str(), "first %d", &t), 1) << line;
      ASSERT_TRUE(t >= 0 && t < threads) << line;
      seen[t]++;
   }
   // A lost line would leave a 0 and a repeated one a 2. The order of arrival is left open.
   EXPECT_EQ(seen, std::vector<int>(threads, 1));
}

TEST_F(LogStateTest, StandardErrorTakesTheTextWithoutPrefixButNeverAudit) {
   LogOutput* output = Log_NewCustomOutput("console", Capture, 125);
   // Kind and stderrLevel are changed before the output is attached, which gives one that also
   // copies to standard error while Capture still records.
   output->kind = LOG_KIND_RESERVED1;
   output->stderrLevel = 125;
   ASSERT_TRUE(LogAddOutput(&state_, output));

   testing::internal::CaptureStderr();
   LogTo(&state_, 125, "shown %d\n", 7);
   // 100 is numerically below the stderrLevel of 125, so a plain level comparison would let it
   // through. It must still stay off standard error.
   LogTo(&state_, 100, "audit only to outputs\n");
   LogTo(&state_, 130, "above both\n");
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown 7\n");
   std::vector<Line> want = {{125, "shown 7\n"}, {100, "audit only to outputs\n"}};
   EXPECT_EQ(Captured(), want);
}

bool RefuseCheck(LogOutput*) {
   return false;
}

// One attempt to add an output. The entries in attached go in first and must all be accepted;
// kind, name and checkRefuses then describe the candidate.
struct AttachCase {
   const char* what;
   std::vector<std::pair<uint32_t, const char*>> attached;
   uint32_t kind;
   const char* name;
   bool checkRefuses;
   bool admitted;
};

TEST(LogAddOutput, AdmitsOnlyCompatibleOutputs) {
   const uint32_t custom = LOG_KIND_CUSTOM;
   const uint32_t r1 = LOG_KIND_RESERVED1;
   const uint32_t r2 = LOG_KIND_RESERVED2;
   const uint32_t r3 = LOG_KIND_RESERVED3;
   std::vector<std::pair<uint32_t, const char*>> ten;
   static const char* names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
   for (const char* name : names) {
      // None of the ten names is "a", so the eleventh output is refused for the count and not for
      // its name.
      ten.push_back({custom, name});
   }
   const AttachCase cases[] = {
       {"first custom", {}, custom, "a", false, true},
       {"second custom, other name", {{custom, "a"}}, custom, "b", false, true},
       {"same name", {{custom, "a"}}, custom, "a", false, false},
       {"other kind after custom", {{custom, "a"}}, r1, "b", false, false},
       {"custom after other kind", {{r1, "a"}}, custom, "b", false, false},
       {"two other kinds", {{r1, "a"}}, r3, "b", false, true},
       {"second of the single kind", {{r2, "a"}}, r2, "b", false, false},
       {"single kind after another", {{r2, "a"}}, r1, "b", false, true},
       {"unknown kind", {}, 0x99, "a", false, false},
       {"eleventh output", ten, custom, "a", false, false},
       {"check refuses", {}, custom, "a", true, false},
   };
   for (const AttachCase& c : cases) {
      SCOPED_TRACE(c.what);
      LogState state;
      for (const auto& [kind, name] : c.attached) {
         LogOutput* output = Log_NewCustomOutput(name, Capture, 125);
         output->kind = kind;
         ASSERT_TRUE(LogAddOutput(&state, output));
      }
      LogOutput* output = Log_NewCustomOutput(c.name, Capture, 125);
      output->kind = c.kind;
      if (c.checkRefuses) {
         // The output would be acceptable otherwise, so a refusal can only come from its own
         // check.
         output->check = RefuseCheck;
      }
      EXPECT_EQ(LogAddOutput(&state, output), c.admitted);
      if (!c.admitted) {
         // A refused output still belongs to the caller, while an admitted one is freed together
         // with the state.
         EXPECT_TRUE(Log_FreeOutput(output));
      }
      FreeLogState(state);
   }
}

// Accepted maximum levels are -1 and 100 to 150; the values 99, 151 and -2 probe just outside
// them.
TEST(LogNewCustomOutput, RefusesBadArguments) {
   struct Case {
      const char* name;
      LogCustomMsgFunc callBack;
      int maxLevel;
      bool made;
   };
   const Case cases[] = {
       {"out", Capture, -1, true},     {"out", Capture, 100, true},  {"out", Capture, 150, true},
       {"out", Capture, 99, false},    {"out", Capture, 151, false}, {"out", Capture, -2, false},
       {nullptr, Capture, 125, false}, {"", Capture, 125, false},    {"out", nullptr, 125, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(null)") << " " << c.maxLevel);
      LogOutput* output = Log_NewCustomOutput(c.name, c.callBack, c.maxLevel);
      EXPECT_EQ(output != nullptr, c.made);
      // For refused arguments output is null, and freeing null must report true as well.
      EXPECT_TRUE(Log_FreeOutput(output));
   }
}

// The process's own log: the only test that attaches to it.
TEST(Log, ProcessLogReachesItsCustomOutput) {
   {
      std::lock_guard<std::mutex> hold(gMutex);
      gLines.clear();
   }
   LogOutput* output = Log_CustomOutput("ignored", Capture, 125);
   ASSERT_NE(output, nullptr);

   // The two calls start from different errno values, so each is checked against a value of its
   // own.
   errno = EDOM;
   Log("info %d\n", 1);
   EXPECT_EQ(errno, EDOM);
   errno = ERANGE;
   Warning("warning %s\n", "two");
   EXPECT_EQ(errno, ERANGE);

   std::vector<Line> lines = Captured();
   ASSERT_GE(lines.size(), 2u);
   // Other lines may have reached the output before these, so only the last two are compared.
   EXPECT_EQ(lines[lines.size() - 2], (Line{125, "info 1\n"}));
   EXPECT_EQ(lines.back(), (Line{115, "warning two\n"}));

   EXPECT_EQ(Log_CustomOutput(nullptr, Capture, 125), nullptr) << "only one \"custom\" output";
   EXPECT_FALSE(Log_FreeOutput(output)) << "attached outputs stay";
}

// The first call fills name and build number, and its nulls leave the other two open. The second
// call can then fill just version and compilation option.
TEST(LogSetProductInfo, SetsOnlyWhatIsStillUnset) {
   Log_SetProductInfo("kel", nullptr, "42", nullptr);
   Log_SetProductInfo("other", "1.0", "43", "Release");
   EXPECT_STREQ(logAppName, "kel");
   EXPECT_STREQ(logAppVersion, "1.0");
   EXPECT_STREQ(logBuildNumber, "42");
   EXPECT_STREQ(logCompilationOption, "Release");
}

} // namespace
