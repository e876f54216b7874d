// Log levels and the logger tree: names and values, closing, the default logger's ring.
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "testsupport/RecordingWriter.h"

#include <gtest/gtest.h>

namespace {

using namespace Pelion::Service;
using KelTest::RecordingWriter;
using Pelion::Ref;

// Checks the table of level names and then follows log lines from a logger through its output to a
// writer. Loggers made from a root share its output, so closing the root silences its children
// too. The last case works on the process-wide default logger: it takes the "EarlyInit" writer
// out, replays its text to another writer and puts it back.
TEST(LogLevel, NamesAndValues) {
   // Each level above none is a single bit, twice the one before it, so a higher value means more
   // output.
   const std::pair<const char*, int32_t> table[] = {
       {"none", 0},    {"quiet", 1}, {"panic", 2},    {"error", 4},
       {"warning", 8}, {"info", 16}, {"verbose", 32}, {"trivia", 64},
   };
   for (const auto& [name, value] : table) {
      EXPECT_EQ(ParseLogLevel(name), value);
      EXPECT_STREQ(LogLevelName(value), name);
   }
   try {
      ParseLogLevel("Info");
      ADD_FAILURE() << "level names are case-sensitive";
   } catch (const Pelion::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid argument : Bad log level in configuration.");
   }
}

TEST(LogLevel, NameOfOtherValuesIsTheHighestLevelBit) {
   // 3 is 2 | 1 and the higher bit, 2, is panic. Likewise 0x30 is 32 | 16, which gives verbose.
   EXPECT_STREQ(LogLevelName(3), "panic");
   EXPECT_STREQ(LogLevelName(0x30), "verbose");
   // No level lives in bit 7 or above.
   EXPECT_STREQ(LogLevelName(128), "none");
   // All bits are set in -1, but those above 64 are ignored, which leaves trivia as the highest.
   EXPECT_STREQ(LogLevelName(-1), "trivia");
}

TEST(Logger, OnlyARootLoggerClosesTheOutput) {
   Ref<RecordingWriter> recorder(new RecordingWriter());
   Ref<Logger> root, child;
   // A null manager is accepted: the loggers work without being registered anywhere.
   CreateLoggerForWriter(recorder.Get(), "w", "root", nullptr, root);
   CreateLogger(root.Get(), "child", child);
   // The child writes to the root's output, so closing the child must leave the recorder open.
   child->Close();
   EXPECT_EQ(recorder->CloseCount(), 0);
   Log(child.Get(), kLogInfo, "still open");
   EXPECT_NE(recorder->Text().find("sub=child] still open\n"), std::string::npos);
   root->Close();
   EXPECT_EQ(recorder->CloseCount(), 1);
   // Drops the earlier line, so that an empty text afterwards proves the entry went nowhere.
   recorder->Clear();
   Log(child.Get(), kLogInfo, "after close");
   EXPECT_EQ(recorder->Text(), "");
}

TEST(Logger, WritesOutsideAnEntryAreDropped) {
   Ref<RecordingWriter> recorder(new RecordingWriter());
   Ref<Logger> logger;
   CreateLoggerForWriter(recorder.Get(), "w", "root", nullptr, logger);
   // No entry is open here. Were the bytes buffered instead of dropped, they would turn up with
   // the next entry.
   logger->Write("stray", 5);
   Log(logger.Get(), kLogInfo, "entry");
   const std::string text = recorder->Text();
   EXPECT_EQ(text.find("stray"), std::string::npos);
   EXPECT_NE(text.find("] entry\n"), std::string::npos);
}

// The early-init ring keeps the default logger's lines until start-up replays them.
TEST(Logger, DefaultLoggerCollectsEarlyLinesInItsRing) {
   Logger* logger = GetDefaultLogger();
   Log(logger, kLogInfo, "early %1", 42);
   LogOutput* output = logger->GetOutput();
   Ref<LogWriter> early;
   // Must be an ASSERT, because the reference it fills is used on the next line.
   ASSERT_TRUE(output->RemoveWriter("EarlyInit", early));
   const std::string text = early->ToString();
   EXPECT_NE(text.find(" info -["), std::string::npos) << text;
   EXPECT_NE(text.find("[Originator@7351 sub=Default] early 42\n"), std::string::npos) << text;

   // The replay pattern: one piece under the exclusive lock, which entries of the same thread
   // pass.
   Ref<RecordingWriter> replay(new RecordingWriter());
   Ref<LogWriter> replayWriter;
   CreateLogWriter("trivia", replay.Get(), "continue", replayWriter);
   output->AddWriter("replay", replayWriter.Get());
   const std::string piece = "\n------ Early init logs start --------\n" + text +
                             "\n------ Early init logs end   --------\n";
   // Entries of other threads have to wait until the block and the line after it are out.
   output->Lock();
   // Write passes the block on as it stands, without a line header, and the recorder gets it as
   // one piece.
   output->Write(kLogInfo, piece.data(), static_cast<int32_t>(piece.size()));
   Log(logger, kLogInfo, "after replay");
   output->Unlock();
   Ref<LogWriter> removed;
   output->RemoveWriter("replay", removed);
   // The default logger outlives this test, so its ring goes back under the name it had.
   output->AddWriter("EarlyInit", early.Get());
   const std::vector<std::string> pieces = replay->Pieces();
   // Stops the test before the two indexed reads if the number of pieces is wrong.
   ASSERT_EQ(pieces.size(), 2u);
   EXPECT_EQ(pieces[0], piece);
   EXPECT_NE(pieces[1].find("] after replay\n"), std::string::npos);
}

} // namespace
