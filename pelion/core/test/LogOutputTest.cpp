// The log output: fan-out by level, the writer map, failures and the exclusive lock.
#include "pelion/core/Exception.h"
#include "pelion/core/LogOutputImpl.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/RecordingWriter.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

using namespace Pelion::Service;
using KelTest::RecordingWriter;
using Pelion::Ref;

// Builds log outputs over recording writers, sends entries through them and checks which text
// arrived where. MakeWriter wraps a recorder in a log writer with a level and the "continue"
// failure action, and the output keeps such writers under names. The first cases cover fan-out by
// level, failing writers, changes of the map and closing. The later ones cover the lock, whose
// holds belong to a thread: they nest, let the holder's own entries pass and keep other threads'
// entries waiting.
Ref<LogWriter> MakeWriter(RecordingWriter* recorder, const char* level) {
   Ref<LogWriter> writer;
   CreateLogWriter(level, recorder, "continue", writer);
   return writer;
}

// Close throws as well as Write, so that closing the output is also tested against a failing
// writer.
class ThrowingWriter : public Pelion::Writer, public Pelion::ObjectImpl {
public:
   void Write(const void*, int32_t) override { throw Pelion::IOException("disk gone"); }
   void Close() override { throw Pelion::IOException("disk gone"); }
};

TEST(LogOutput, EntryReachesWritersWhoseLevelTakesIt) {
   Ref<RecordingWriter> trivia(new RecordingWriter()), verbose(new RecordingWriter()),
       info(new RecordingWriter()), none(new RecordingWriter());
   Ref<LogWriter> noneWriter = MakeWriter(none.Get(), "none");
   Ref<LogOutputImpl> output(new LogOutputImpl({{"a", MakeWriter(trivia.Get(), "trivia")},
                                                {"b", MakeWriter(verbose.Get(), "verbose")},
                                                {"c", MakeWriter(info.Get(), "info")},
                                                {"d", noneWriter}},
                                               16));
   // Level 32 is verbose. Writers at trivia (64) and verbose (32) take it, the one at info (16)
   // does not.
   output->WriteEntry(32, "entry", 5);
   EXPECT_EQ(trivia->Text(), "entry");
   EXPECT_EQ(verbose->Text(), "entry");
   EXPECT_EQ(info->Text(), "");
   // Level 1 is the lowest level above none, and even that must not reach a writer set to "none".
   output->WriteEntry(1, "quiet", 5);
   EXPECT_EQ(none->Text(), "");
   EXPECT_EQ(noneWriter->ToString(), "");
}

TEST(LogOutput, FailingWriterCostsOthersNothing) {
   Ref<ThrowingWriter> failing(new ThrowingWriter());
   Ref<LogWriter> failingWriter;
   CreateLogWriter("trivia", failing.Get(), "continue", failingWriter);
   Ref<RecordingWriter> after(new RecordingWriter());
   Ref<LogOutputImpl> output(
       new LogOutputImpl({{"a", failingWriter}, {"b", MakeWriter(after.Get(), "trivia")}}, 16));
   EXPECT_NO_THROW(output->WriteEntry(16, "x", 1));
   // Both ways into the output have to contain the exception; the working writer ends up with "x"
   // from one and "y" from the other.
   EXPECT_NO_THROW(output->Write(16, "y", 1));
   EXPECT_EQ(after->Text(), "xy");
   // The failing writer throws here too, yet the other one must still be closed, and just once.
   EXPECT_NO_THROW(output->Close());
   EXPECT_EQ(after->CloseCount(), 1);
}

TEST(LogOutput, WriterMapChanges) {
   Ref<RecordingWriter> first(new RecordingWriter()), second(new RecordingWriter());
   Ref<LogOutputImpl> output(new LogOutputImpl({}, 16));
   Ref<LogWriter> firstWriter = MakeWriter(first.Get(), "trivia");
   output->AddWriter("w", firstWriter.Get());
   try {
      output->AddWriter("w", MakeWriter(second.Get(), "trivia").Get());
      ADD_FAILURE() << "a taken name was accepted";
   } catch (const Pelion::AlreadyExistsException& e) {
      EXPECT_STREQ(e.what(), "Already Exists");
   }
   // The refused writer must not have replaced the first one, so the entry goes to the first
   // alone.
   output->WriteEntry(16, "x", 1);
   EXPECT_EQ(first->Text(), "x");
   EXPECT_EQ(second->Text(), "");

   // Filled beforehand, to show that a failed removal leaves the out reference as it was.
   Ref<LogWriter> removed = firstWriter;
   EXPECT_FALSE(output->RemoveWriter("absent", removed));
   EXPECT_EQ(removed.Get(), firstWriter.Get());
   removed = nullptr;
   EXPECT_TRUE(output->RemoveWriter("w", removed));
   EXPECT_EQ(removed.Get(), firstWriter.Get());
   // Removal hands the writer back still open; closing it is up to the caller.
   EXPECT_EQ(first->CloseCount(), 0);
   output->WriteEntry(16, "y", 1);
   EXPECT_EQ(first->Text(), "x");
}

TEST(LogOutput, CloseClosesAndRemovesEveryWriter) {
   Ref<RecordingWriter> a(new RecordingWriter()), b(new RecordingWriter());
   Ref<LogOutputImpl> output(new LogOutputImpl(
       {{"a", MakeWriter(a.Get(), "trivia")}, {"b", MakeWriter(b.Get(), "trivia")}}, 16));
   output->Close();
   EXPECT_EQ(a->CloseCount(), 1);
   EXPECT_EQ(b->CloseCount(), 1);
   // Writing to a closed output is allowed and goes nowhere, because the map is empty by now.
   output->WriteEntry(16, "x", 1);
   EXPECT_EQ(a->Text() + b->Text(), "");
   Ref<LogWriter> none;
   EXPECT_FALSE(output->RemoveWriter("a", none));
}

TEST(LogOutput, ExclusiveHolderIsNotBlockedByItsOwnEntries) {
   Ref<RecordingWriter> recorder(new RecordingWriter());
   Ref<LogOutputImpl> output(new LogOutputImpl({{"a", MakeWriter(recorder.Get(), "trivia")}}, 16));
   output->Lock();
   // The second Lock nests, so it takes two Unlock calls to end the hold.
   output->Lock();
   output->WriteEntry(16, "mine ", 5);

   KelTest::ThreadTestFlag done;
   std::thread other([&] {
      output->WriteEntry(16, "theirs", 6);
      done.Raise();
   });
   // The wait is expected to time out: the other thread must be stuck inside WriteEntry.
   EXPECT_FALSE(done.WaitFor(KelTest::kMustNotHappen));
   output->Unlock();
   // One Unlock brings the depth from 2 to 1, which still shuts the other thread out.
   EXPECT_FALSE(done.WaitFor(KelTest::kMustNotHappen));
   output->Unlock();
   EXPECT_TRUE(done.WaitFor());
   // The recorder is read only after the join, when the other thread can no longer write to it.
   other.join();
   EXPECT_EQ(recorder->Text(), "mine theirs");
}

TEST(LogOutput, SharedHolderUpgradesWithoutWaiting) {
   Ref<RecordingWriter> recorder(new RecordingWriter());
   Ref<LogOutputImpl> output(new LogOutputImpl({{"a", MakeWriter(recorder.Get(), "trivia")}}, 16));
   output->LockShared();
   // With an ordinary shared lock this call would wait for the thread's own shared hold and never
   // return.
   output->Lock();
   output->WriteEntry(16, "x", 1);
   output->Unlock();
   output->UnlockShared();
   // Fully released: another thread takes the exclusive side.
   std::thread other([&] {
      output->Lock();
      output->Write(16, "y", 1);
      output->Unlock();
   });
   // If either side were still counted as held, the other thread would block and this join would
   // hang.
   other.join();
   EXPECT_EQ(recorder->Text(), "xy");
}

// Stray unlocks (by a thread that holds nothing, or only the shared side, or by another thread
// while the output is held) release nobody's hold. A miscounted hold may never end, so the
// case runs in a child with a deadline.
TEST(LogOutput, UnlockWithoutHoldChangesNothing) {
   KelTest::ChildResult child = KelTest::RunInChild(
       [] {
          // The parent sees only the exit status and the captured output, so a failure writes its
          // reason to stderr and exits with 1. _exit ends the child at once, even while the other
          // thread is still blocked.
          auto fail = [](const char* why) {
             KelTest::WriteToStderr(why, strlen(why));
             _exit(1);
          };
          Ref<RecordingWriter> recorder(new RecordingWriter());
          Ref<LogOutputImpl> output(
              new LogOutputImpl({{"a", MakeWriter(recorder.Get(), "trivia")}}, 16));
          // These two calls come from a thread that holds nothing; the Unlock further down comes
          // while it has only the shared side. A count pushed out of step here would spoil the
          // exclusive hold that follows.
          output->Unlock();
          output->UnlockShared();
          output->LockShared();
          output->Unlock();
          output->UnlockShared();

          output->Lock();
          output->WriteEntry(16, "mine ", 5);
          KelTest::ThreadTestFlag written;
          std::thread other([&] {
             // This thread holds neither side, so both calls must do nothing and the next entry
             // must still wait.
             output->Unlock();
             output->UnlockShared();
             output->WriteEntry(16, "theirs", 6);
             written.Raise();
          });
          // Here a raised flag is the failure: the entry got through while the main thread held
          // the output.
          if (written.WaitFor(KelTest::kMustNotHappen)) {
             fail("another thread's unlock released the hold\n");
          }
          output->Unlock();
          if (!written.WaitFor()) {
             fail("the hold did not end at its own unlock\n");
          }
          other.join();
          if (recorder->Text() != "mine theirs") {
             fail("the entries came in another order\n");
          }
       },
       std::chrono::seconds(30));
   // A hold that never ends runs into the 30 second limit and fails this check instead of hanging
   // the whole test run.
   EXPECT_TRUE(child.ExitedWith(0)) << child.output;
}

} // namespace
