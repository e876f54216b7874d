// Tests of the rolling log writer over a roller of in-memory files.
#include "pelion/system/RolloverLogWriterImpl.h"

#include "lib/productState/productState.h"
#include "pelion/core/Exception.h"
#include "pelion/core/TypeName.h"
#include "pelion/system/FileRoller.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace Pelion::System {
namespace {

class MemoryFile : public virtual Writer, public ObjectImpl {
public:
   void Write(const void* data, int32_t length) override {
      if (closed) misuse = true;
      text.append(static_cast<const char*>(data), length);
   }
   void Close() override { closed = true; }

   std::string text;
   bool closed = false;
   bool misuse = false;
};

// Hands out memory files, or throws what a test queued for the next rolls.
class MemoryRoller : public virtual FileRoller, public ObjectImpl {
public:
   void Roll(int32_t&) override { throw NotSupportedException(); }
   void Roll(Ref<Writer>& out) override {
      rolls++;
      if (!failures.empty()) {
         std::function<void()> fail = failures.front();
         failures.erase(failures.begin());
         fail();
      }
      Ref<MemoryFile> file = new MemoryFile();
      files.push_back(file);
      out = file;
   }

   std::vector<std::function<void()>> failures;
   std::vector<Ref<MemoryFile>> files;
   int rolls = 0;
};

// Distinct bytes, so that a split or a lost piece shows.
std::string Bytes(size_t count, char first) {
   std::string out;
   for (size_t i = 0; i < count; i++)
      out += static_cast<char>(first + i % 26);
   return out;
}

void Write(Writer& writer, const std::string& text) {
   writer.Write(text.data(), static_cast<int32_t>(text.size()));
}

// Splits off the header line and checks it.
std::string Body(const MemoryFile& file) {
   size_t end = file.text.find('\n');
   EXPECT_NE(end, std::string::npos) << file.text;
   std::string header = file.text.substr(0, end + 1);
   std::string expected =
       std::string("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}") +
       "(Z|[+-]\\d\\d:\\d\\d) - time the service was last started, " + "Section for " +
       ProductState_GetName() + ", pid=" + std::to_string(getpid()) +
       ", version=" + ProductState_GetVersion() +
       ", build=" + std::to_string(ProductState_GetBuildNumber()) + ", option=Release\n";
   EXPECT_TRUE(std::regex_match(header, std::regex(expected))) << header;
   return file.text.substr(end + 1);
}

const char kRotated[] = "Writer rotated...";

TEST(RolloverLogWriterImpl, RollsBeforeARecordThatDoesNotFitAndSplitsOnlyOversizedOnes) {
   struct Case {
      const char* name;
      std::vector<size_t> writes;
      // The bytes each file receives after its header, as counts of the writes' bytes.
      std::vector<size_t> bodies;
   };
   const Case cases[] = {
       {"two 60s", {60, 60}, {60, 60}},
       {"exact fit", {100}, {100}},
       {"fills up exactly", {40, 60}, {100}},
       {"one byte over", {40, 61}, {40, 61}},
       {"oversized", {250}, {0, 100, 100, 50}},
       {"oversized after some", {30, 250}, {30, 100, 100, 50}},
       {"then small", {250, 50, 1}, {0, 100, 100, 100, 1}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<MemoryRoller> roller = new MemoryRoller();
      Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(100, roller);
      std::string all;
      char first = 'A';
      for (size_t size : c.writes) {
         std::string record = Bytes(size, first++);
         Write(*writer, record);
         all += record;
      }
      ASSERT_EQ(roller->files.size(), c.bodies.size());
      size_t offset = 0;
      for (size_t i = 0; i < c.bodies.size(); i++) {
         const MemoryFile& file = *roller->files[i];
         std::string body = all.substr(offset, c.bodies[i]);
         offset += c.bodies[i];
         bool last = i + 1 == c.bodies.size();
         EXPECT_EQ(Body(file), last ? body : body + kRotated) << "file " << i;
         EXPECT_EQ(file.closed, !last) << "file " << i;
         EXPECT_FALSE(file.misuse) << "file " << i;
      }
   }
}

TEST(RolloverLogWriterImpl, AFailedRollKeepsTheOldFileAndRetriesAfterAnotherMaximumSize) {
   Ref<MemoryRoller> roller = new MemoryRoller();
   Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(100, roller);
   Write(*writer, Bytes(70, 'a'));
   roller->failures.push_back([] { throw InvalidArgumentException("disk"); });

   EXPECT_THROW(Write(*writer, Bytes(40, 'b')), InvalidArgumentException);
   // The caller learnt of it, and the record is in the old file behind the note.
   ASSERT_EQ(roller->files.size(), 1u);
   const MemoryFile& old = *roller->files[0];
   EXPECT_EQ(Body(old),
             Bytes(70, 'a') + "Failed to roll: Invalid argument : disk\n" + Bytes(40, 'b'));
   EXPECT_FALSE(old.closed);

   // No new attempt, and no exception, until another 100 bytes have gone there.
   Write(*writer, Bytes(60, 'c'));
   EXPECT_EQ(roller->rolls, 2);
   Write(*writer, Bytes(1, 'd'));
   EXPECT_EQ(roller->rolls, 3);
   ASSERT_EQ(roller->files.size(), 2u);
   EXPECT_EQ(Body(old), Bytes(70, 'a') + "Failed to roll: Invalid argument : disk\n" +
                            Bytes(40, 'b') + Bytes(60, 'c') + kRotated);
   EXPECT_TRUE(old.closed);
   EXPECT_EQ(Body(*roller->files[1]), Bytes(1, 'd'));
}

TEST(RolloverLogWriterImpl, NotesEachKindOfRollFailureAndRethrowsIt) {
   Ref<MemoryRoller> roller = new MemoryRoller();
   Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(10, roller);
   roller->failures.push_back([] { throw TimeoutException(); });
   EXPECT_THROW(Write(*writer, Bytes(11, 'a')), TimeoutException);
   roller->failures.push_back([] { throw std::runtime_error("gone"); });
   EXPECT_THROW(Write(*writer, Bytes(11, 'b')), std::runtime_error);
   roller->failures.push_back([] { throw 7; });
   EXPECT_THROW(Write(*writer, Bytes(11, 'c')), int);

   ASSERT_EQ(roller->files.size(), 1u);
   EXPECT_EQ(Body(*roller->files[0]),
             "Failed to roll: Operation timed out\n" + Bytes(11, 'a') + "Failed to roll: gone(" +
                 GetTypeName(typeid(std::runtime_error)) + ")\n" + Bytes(11, 'b') +
                 "Failed to roll: unknown exception\n" + Bytes(11, 'c'));
}

TEST(RolloverLogWriterImpl, AnOversizedRecordStaysWholeInTheOldFileWhenItsRollFails) {
   Ref<MemoryRoller> roller = new MemoryRoller();
   Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(100, roller);
   Write(*writer, Bytes(10, 'a'));
   // The first roll works, the one in the middle of the record fails.
   roller->failures.push_back([] {});
   roller->failures.push_back([] { throw TimeoutException(); });
   EXPECT_THROW(Write(*writer, Bytes(250, 'b')), TimeoutException);
   ASSERT_EQ(roller->files.size(), 2u);
   EXPECT_EQ(Body(*roller->files[1]), Bytes(250, 'b').substr(0, 100) +
                                          "Failed to roll: Operation timed out\n" +
                                          Bytes(250, 'b').substr(100));
   // Its tail used up the grace, so the next write tries again.
   Write(*writer, Bytes(1, 'c'));
   EXPECT_EQ(roller->files.size(), 3u);
}

TEST(RolloverLogWriterImpl, RefusesASizeWithoutRoomAndPassesOnAFailingFirstFile) {
   for (int64_t size : {int64_t{0}, int64_t{-1}}) {
      Ref<MemoryRoller> roller = new MemoryRoller();
      EXPECT_THROW({ RolloverLogWriterImpl writer(size, roller); }, InvalidArgumentException)
          << size;
      EXPECT_EQ(roller->rolls, 0) << size;
   }
   Ref<MemoryRoller> roller = new MemoryRoller();
   roller->failures.push_back([] { throw TimeoutException(); });
   EXPECT_THROW({ RolloverLogWriterImpl writer(100, roller); }, TimeoutException);
}

TEST(RolloverLogWriterImpl, CloseClosesTheCurrentFile) {
   Ref<MemoryRoller> roller = new MemoryRoller();
   Ref<RolloverLogWriterImpl> writer = new RolloverLogWriterImpl(100, roller);
   Write(*writer, "x");
   writer->Close();
   ASSERT_EQ(roller->files.size(), 1u);
   EXPECT_TRUE(roller->files[0]->closed);
   EXPECT_EQ(Body(*roller->files[0]), "x");
   writer->Close();
}

} // namespace
} // namespace Pelion::System
