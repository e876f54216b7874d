// Tests of the buffered writer, over a recording writer and over a file.
#include "pelion/core/BufferedWriter.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Reader.h"
#include "pelion/core/SystemFactory.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Pelion::Ref;

// Records writes as "w:<bytes>", flushes as "flush" and closes as "close".
class Recorder : public Pelion::ObjectImpl, public Pelion::Writer {
public:
   void Write(const void* data, int32_t length) override {
      // Throws before recording, so a failed write leaves no event behind.
      if (failWrites) {
         throw Pelion::IOException("disk gone");
      }
      events.push_back("w:" + std::string(static_cast<const char*>(data), length));
   }
   void Flush() override { events.push_back("flush"); }
   void Close() override { events.push_back("close"); }

   std::vector<std::string> events;
   bool failWrites = false;
};

using Events = std::vector<std::string>;

TEST(BufferedWriter, GathersWritesThatFit) {
   Ref<Recorder> next = new Recorder;
   Ref<Pelion::BufferedWriter> writer;
   Pelion::NewBufferedWriter(8, Ref<Pelion::Writer>(next), writer);

   writer->Write("abc", 3);
   writer->Write("def", 3);
   EXPECT_EQ(next->events, Events{});
   // 6 + 4 does not fit: the 6 go first, the 4 wait.
   writer->Write("ghij", 4);
   // The third write arrives with 6 of 8 bytes used; only the waiting 6 may go out, in one piece.
   EXPECT_EQ(next->events, Events{"w:abcdef"});
   // Larger than the buffer: the waiting bytes, then the write as it came.
   writer->Write("0123456789abcdefghij", 20);
   EXPECT_EQ(next->events, (Events{"w:abcdef", "w:ghij", "w:0123456789abcdefghij"}));
   // Exactly the buffer size still fits.
   writer->Write("12345678", 8);
   writer->Flush();
   EXPECT_EQ(next->events.back(), "w:12345678");
   writer->Flush();
   // Four writes and nothing else: the second Flush finds an empty buffer and writes nothing, and
   // neither call passes a flush on to the next writer.
   EXPECT_EQ(next->events.size(), 4u);
}

TEST(BufferedWriter, CloseWritesThenFlushesThenClosesTheNextWriter) {
   Ref<Recorder> next = new Recorder;
   Ref<Pelion::BufferedWriter> writer;
   Pelion::NewBufferedWriter(8, Ref<Pelion::Writer>(next), writer);
   writer->Write("abc", 3);
   writer->Write("def", 3);
   writer->Close();
   // The order matters: the gathered bytes must go out before the next writer is flushed, and that
   // before it is closed.
   EXPECT_EQ(next->events, (Events{"w:abcdef", "flush", "close"}));
}

TEST(BufferedWriter, KeepsItsBytesWhenTheNextWriterFails) {
   Ref<Recorder> next = new Recorder;
   Ref<Pelion::BufferedWriter> writer;
   Pelion::NewBufferedWriter(8, Ref<Pelion::Writer>(next), writer);
   writer->Write("abc", 3);
   next->failWrites = true;
   EXPECT_THROW(writer->Flush(), Pelion::IOException);
   next->failWrites = false;
   writer->Flush();
   // The failed Flush left "abc" in the buffer, and the second one delivers it exactly once.
   EXPECT_EQ(next->events, Events{"w:abc"});
}

TEST(BufferedWriter, DropsUnclosedBytesWithTheLastReference) {
   // The inner scope releases the writer while the test's own reference keeps the recorder
   // readable. The empty list shows that the next writer was not flushed or closed either.
   Ref<Recorder> next = new Recorder;
   {
      Ref<Pelion::BufferedWriter> writer;
      Pelion::NewBufferedWriter(8, Ref<Pelion::Writer>(next), writer);
      writer->Write("abc", 3);
   }
   EXPECT_EQ(next->events, Events{});
}

TEST(BufferedWriter, RefusesANegativeSizeOrNoNextWriter) {
   Ref<Pelion::BufferedWriter> writer;
   // Each call has one bad argument and one good one, so the exception can be traced to the size
   // here and to the null writer below.
   EXPECT_THROW(Pelion::NewBufferedWriter(-1, Ref<Pelion::Writer>(new Recorder), writer),
                Pelion::InvalidArgumentException);
   EXPECT_THROW(Pelion::NewBufferedWriter(8, Ref<Pelion::Writer>(), writer),
                Pelion::InvalidArgumentException);
}

TEST(BufferedFileWriter, ReachesAFileThroughTheSystemFactory) {
   KelTest::ScratchDirectory scratch;
   const std::string path = scratch / "buffered.txt";
   Ref<Pelion::Writer> file;
   Pelion::System::GetSystemFactory()->CreateFileWriter(path, false, file);
   Ref<Pelion::BufferedWriter> writer;
   // Lines are 7 or 8 bytes long, so two fit in 16 and the third pushes them out: 7 + 7 + 7 is 21,
   // and 8 + 8 fills the buffer exactly.
   Pelion::NewBufferedWriter(16, file, writer);
   std::string want;
   for (int i = 0; i < 100; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      writer->Write(line.data(), static_cast<int32_t>(line.size()));
      want += line;
   }
   // Needed before the file is read back, since the last lines are still waiting in the buffer.
   writer->Close();
   EXPECT_EQ(KelTest::ReadFile(path), want);

   Ref<Pelion::Reader> reader;
   Pelion::System::GetSystemFactory()->CreateFileReader(path, reader);
   std::string back;
   // Smaller than most lines, so the 790 bytes take many reads that cross line ends. A read may
   // return fewer than 7 bytes, hence the append by n; -1 marks the end.
   char buffer[7];
   for (int32_t n; (n = reader->Read(buffer, sizeof buffer)) != -1;) {
      back.append(buffer, static_cast<size_t>(n));
   }
   EXPECT_EQ(back, want);
}

} // namespace
