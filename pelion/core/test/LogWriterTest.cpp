// Log writers: names of failure actions, failure handling, the re-entrant lock.
#include "pelion/core/LogWriter.h"
#include "pelion/core/Exception.h"
#include "pelion/core/RingBufferWriter.h"
#include "testsupport/RecordingWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

using namespace Pelion::Service;
using KelTest::RecordingWriter;
using Pelion::Ref;

// Checks a log writer from its creation to its reaction when the writer beneath it fails.
// CreateLogWriter takes a level name, a target and a failure action name, and the result passes on
// only entries whose level it takes. The lock case nests holds in one thread and then lets another
// thread in. The death tests run a failing write in a child process, because two of the three
// actions end the process.
TEST(LogWriter, FailureActionNames) {
   EXPECT_EQ(ParseFailureAction("continue"), LogFailureAction::Continue);
   EXPECT_EQ(ParseFailureAction("break"), LogFailureAction::Break);
   EXPECT_EQ(ParseFailureAction("abort"), LogFailureAction::Abort);
   // Names are case-sensitive, and an empty name is an error, not a default.
   for (const char* bad : {"Continue", "", "stop"}) {
      try {
         ParseFailureAction(bad);
         ADD_FAILURE() << bad;
      } catch (const Pelion::InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), "Invalid argument : Bad failure action string");
      }
   }
}

TEST(LogWriter, CreationChecksTheActionBeforeTheLevel) {
   Ref<RecordingWriter> recorder(new RecordingWriter());
   Ref<LogWriter> out;
   struct Case {
      const char* level;
      const char* action;
      const char* message;
   };
   // In the first case both names are bad, so the message tells which check ran first. In the
   // second only the level is bad.
   const Case cases[] = {
       {"loud", "stop", "Invalid argument : Bad failure action string"},
       {"loud", "continue", "Invalid argument : Bad log level in configuration."},
   };
   for (const Case& c : cases) {
      try {
         CreateLogWriter(c.level, recorder.Get(), c.action, out);
         ADD_FAILURE() << c.level << " " << c.action;
      } catch (const Pelion::InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), c.message);
      }
   }
   // Neither failed creation may leave a writer behind in the out reference.
   EXPECT_FALSE(out);
}

TEST(LogWriter, WritesOnlyLevelsItTakes) {
   Ref<RecordingWriter> recorder(new RecordingWriter());
   Ref<LogWriter> writer;
   // Warning is 8, so levels up to 8 pass: the entry at 4 is written and the one at 16 is dropped.
   CreateLogWriter("warning", recorder.Get(), "continue", writer);
   EXPECT_TRUE(writer->IsLevelEnabled(8));
   EXPECT_FALSE(writer->IsLevelEnabled(16));
   writer->Write(4, "e", 1);
   writer->Write(16, "i", 1);
   EXPECT_EQ(recorder->Text(), "e");
   // The cast turns the recorder into its Writer base, so that both sides have the same pointer
   // type.
   EXPECT_EQ(writer->GetWriter().Get(), static_cast<Pelion::Writer*>(recorder.Get()));
   writer->Close();
   EXPECT_EQ(recorder->CloseCount(), 1);
}

TEST(LogWriter, RingWriterReadsBackItsText) {
   Ref<Pelion::RingBufferWriter> ring;
   Pelion::NewRingStringWriter(64, ring);
   Ref<LogWriter> writer;
   CreateLogWriter("trivia", ring.Get(), "continue", writer);
   writer->Write(16, "early line\n", 11);
   // The text comes from the ring beneath: the log writer passes ToString on to a target that can
   // be read back.
   EXPECT_EQ(writer->ToString(), "early line\n");
}

TEST(LogWriter, LockIsReentrantForOneThread) {
   Ref<RecordingWriter> recorder(new RecordingWriter());
   Ref<LogWriter> writer;
   CreateLogWriter("trivia", recorder.Get(), "continue", writer);
   writer->Lock();
   writer->Lock();
   writer->Unlock();
   // A plain bool is enough, as it is read only after the join.
   bool otherGotIt = false;
   // Still held once: another thread gets it only after the last unlock.
   std::thread other([&] {
      writer->Lock();
      otherGotIt = true;
      writer->Unlock();
   });
   writer->Unlock();
   other.join();
   EXPECT_TRUE(otherGotIt);
}

class FailingWriter : public Pelion::Writer, public Pelion::ObjectImpl {
public:
   void Write(const void*, int32_t) override { throw Pelion::IOException("full"); }
   // Writes straight to descriptor 2, where the death test looks for the text, so the call leaves
   // a trace even though the process dies right after.
   void Close() override {
      ssize_t ignored = write(2, "closed\n", 7);
      (void)ignored;
   }
};

// Runs in the child of a death test. Exit code 0 is reached only if Write returned, that is, if
// the failure was swallowed.
void WriteThroughFailingWriter(const char* action) {
   Ref<FailingWriter> failing(new FailingWriter());
   Ref<LogWriter> writer;
   CreateLogWriter("trivia", failing.Get(), action, writer);
   writer->Write(16, "x", 1);
   _exit(0);
}

TEST(LogWriterDeathTest, FailureActions) {
   EXPECT_EXIT(WriteThroughFailingWriter("continue"), testing::ExitedWithCode(0), "");
   EXPECT_EXIT(WriteThroughFailingWriter("break"), testing::KilledBySignal(SIGTRAP), "");
   // The expected text shows that "abort" closes the target before raising SIGABRT. The empty
   // patterns above match any output, so those cases check only how the process ended.
   EXPECT_EXIT(WriteThroughFailingWriter("abort"), testing::KilledBySignal(SIGABRT), "closed");
}

} // namespace
