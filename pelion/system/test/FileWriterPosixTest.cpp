// Tests of the file writer: modes, append and truncate, new files only, sync and failures.
#include "pelion/system/FileWriterPosix.h"

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace Pelion::System {
namespace {

using KelTest::ScratchDirectory;

// Clears the umask so created files show the requested mode exactly.
class FileWriterTest : public testing::Test {
protected:
   // The mask belongs to the whole process, so the old value is kept and put back; otherwise later
   // tests would create files under a cleared mask.
   void SetUp() override { savedMask = umask(0); }
   void TearDown() override { umask(savedMask); }

   static mode_t ModeOf(const std::string& path) {
      struct stat st;
      // A file that cannot be examined gives 0, which equals none of the expected modes, so a
      // missing file fails the comparison. The mask drops the file type bits.
      return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
   }

   ScratchDirectory dir;

private:
   mode_t savedMask = 0;
};

TEST_F(FileWriterTest, ModeTextIsOctal) {
   struct Case {
      const char* mode;
      mode_t want;
   };
   // An empty text means the default, 0644. Reading stops at the first character that is not an
   // octal digit, so "0755x" still gives 0755.
   const Case cases[] = {{"", 0644}, {"600", 0600}, {"0755x", 0755}, {"0640", 0640}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.mode);
      std::string path = dir / (std::string("mode-") + c.mode);
      Ref<Writer> writer;
      GetSystemFactory()->CreateFileWriter(path, c.mode, false, writer);
      EXPECT_EQ(ModeOf(path), c.want);
   }
   Ref<Writer> writer;
   // The call without a mode must arrive at the same default as an empty text.
   GetSystemFactory()->CreateFileWriter(dir / "default", false, writer);
   EXPECT_EQ(ModeOf(dir / "default"), 0644u);
}

TEST_F(FileWriterTest, ModeTextWithoutOctalDigitsIsRefused) {
   // 9 is no octal digit, "x75" does not begin with one, and a sign is not accepted. The last text
   // has valid digits, but fourteen of them at three bits each make 42 bits, more than a 32-bit
   // mode holds.
   for (const char* mode : {"9", "x75", "-1", "77777777777777"}) {
      SCOPED_TRACE(mode);
      Ref<Writer> writer;
      try {
         GetSystemFactory()->CreateFileWriter(dir / "refused", mode, false, writer);
         ADD_FAILURE() << "accepted";
      } catch (const InvalidArgumentException& e) {
         EXPECT_EQ(std::string(e.what()), std::string("Invalid argument : Failed to parse log file "
                                                      "mode '") +
                                              mode + "' (must contain only octal digits)");
      }
      EXPECT_FALSE(writer);
   }
   // The text is checked before the file is opened, so a refusal leaves nothing on disk.
   EXPECT_FALSE(std::filesystem::exists(dir / "refused"));
}

TEST_F(FileWriterTest, TruncatesOrAppends) {
   std::string path = dir.Write("log", "previous\n");
   Ref<Writer> writer;
   GetSystemFactory()->CreateFileWriter(path, true, writer);
   writer->Write("appended\n", 9);
   writer->Flush();
   EXPECT_EQ(KelTest::ReadFile(path), "previous\nappended\n");

   GetSystemFactory()->CreateFileWriter(path, false, writer);
   // Truncation happens on opening, before anything is written.
   EXPECT_EQ(KelTest::ReadFile(path), "");
   writer->Write("fresh", 5);
   // A write of length zero is allowed and changes nothing.
   writer->Write("", 0);
   writer->Close();
   writer->Close();
   // After the first Close, another Close or a Flush does nothing and does not throw.
   writer->Flush();
   EXPECT_EQ(KelTest::ReadFile(path), "fresh");
}

TEST_F(FileWriterTest, ANewFileIsNeverOneThatExistsNorALink) {
   Ref<Writer> writer;
   GetSystemFactory()->CreateNewFileWriter(dir / "new", "0640", writer);
   writer->Write("made", 4);
   writer->Close();
   EXPECT_EQ(KelTest::ReadFile(dir / "new"), "made");
   EXPECT_EQ(ModeOf(dir / "new"), 0640u);

   EXPECT_THROW(GetSystemFactory()->CreateNewFileWriter(dir / "new", "", writer), FileIOException);
   // The refusal must come without truncating the file that is there.
   EXPECT_EQ(KelTest::ReadFile(dir / "new"), "made");
   // The link dangles. An ordinary creating open would follow it and make the target, so both the
   // exception and the target's absence are checked.
   std::filesystem::create_symlink(dir / "target", dir / "link");
   EXPECT_THROW(GetSystemFactory()->CreateNewFileWriter(dir / "link", "", writer), FileIOException);
   EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

TEST_F(FileWriterTest, SyncOfAnUnsyncableFileIsNoError) {
   Ref<Writer> writer;
   // A character device has nothing to synchronise, and the kernel reports that as an error. Flush
   // has to pass over it, or logging to such a path would throw each time.
   GetSystemFactory()->CreateFileWriter("/dev/null", true, writer);
   writer->Write("ignored", 7);
   EXPECT_NO_THROW(writer->Flush());
}

TEST_F(FileWriterTest, FailuresNameThePath) {
   Ref<Writer> writer;
   try {
      GetSystemFactory()->CreateFileWriter(dir / "missing/log", false, writer);
      ADD_FAILURE() << "opened";
   } catch (const FileIONotFoundException& e) {
      EXPECT_EQ(e.GetFileName(), dir / "missing/log");
   }
   // A directory cannot be opened for writing. Here the failure comes from creating the writer,
   // while the reader fails on its first read.
   EXPECT_THROW(GetSystemFactory()->CreateFileWriter(dir.Path(), false, writer), SystemException);

   // This device opens normally and fails each write for lack of space, so the error comes from
   // Write and must still carry the path.
   GetSystemFactory()->CreateFileWriter("/dev/full", true, writer);
   try {
      writer->Write("x", 1);
      ADD_FAILURE() << "wrote to a full device";
   } catch (const FileIONoSpaceException& e) {
      EXPECT_EQ(e.GetFileName(), "/dev/full");
   }
}

TEST_F(FileWriterTest, DestructionClosesTheFile) {
   std::string path = dir / "closed";
   int probe = -1;
   {
      // Used directly and not through the factory, so that the end of the block is sure to destroy
      // it.
      FileWriterPosix writer;
      writer.Open(path, "", false);
      probe = dup(0); // the lowest free number, now that the writer holds its own
      close(probe);
   }
   // Say the writer held 5 and the probe got 6. Once the destructor has closed 5, dup returns 5,
   // which is lower; a leak would give 6 again.
   int reused = dup(0);
   EXPECT_LT(reused, probe);
   close(reused);
}

} // namespace
} // namespace Pelion::System
