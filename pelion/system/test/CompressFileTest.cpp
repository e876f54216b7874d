// Compression of one file, checked against zlib's own gzip reader.
#include "pelion/system/CompressFile.h"

#include "pelion/main/test/GzipOracle.h"
#include "testsupport/ScratchDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace Pelion::System {
namespace {

using KelTest::ReadFile;
using KelTest::ScratchDirectory;

// Several 48 KiB pieces, and bytes that do not compress to nothing.
std::string LargeText() {
   std::string text;
   for (int i = 0; text.size() < 200000; ++i) {
      // The multiplication scatters the numbers, so that neighbouring lines differ: 0, 7919, 15838
      // and so on, until the line for i = 13 wraps from 102947 to 2944. The text ends just past
      // 200000 bytes, which takes five pieces of 49152.
      text += "line " + std::to_string(i * 7919 % 100003) + " of the rolled log\n";
   }
   return text;
}

TEST(CompressFile, ReplacesTheSourceWithItsGzipForm) {
   struct Case {
      const char* name;
      std::string contents;
      int32_t level;
   };
   const Case cases[] = {
       {"empty", "", 6},
       {"small", "hello\n", 1},
       {"several pieces", LargeText(), -1},
       {"stored", LargeText(), 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ScratchDirectory dir;
      std::string source = dir.Write("a.log", c.contents);
      CompressFile(source, source + ".gz", c.level);

      // Success is visible only in the files: the source is gone and the destination holds its
      // contents.
      EXPECT_FALSE(std::filesystem::exists(source));
      std::string inflated;
      ASSERT_TRUE(Pelion::TestSupport::Gunzip(source + ".gz", inflated));
      EXPECT_EQ(inflated, c.contents);
      struct stat info {};
      ASSERT_EQ(stat((source + ".gz").c_str(), &info), 0);
      // The result must be readable and writable by its owner alone.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
   }
}

TEST(CompressFile, LevelMinusOneIsLevelNine) {
   ScratchDirectory dir;
   std::string text = LargeText();
   std::string a = dir.Write("a.log", text);
   std::string b = dir.Write("b.log", text);
   CompressFile(a, a + ".gz", -1);
   CompressFile(b, b + ".gz", 9);
   // The gzip header carries no name or time, so equal levels give equal bytes.
   EXPECT_EQ(ReadFile(a + ".gz"), ReadFile(b + ".gz"));
   std::string c = dir.Write("c.log", text);
   CompressFile(c, c + ".gz", 1);
   // A different level must give different bytes, otherwise the equality above would also hold if
   // the level were ignored.
   EXPECT_NE(ReadFile(a + ".gz"), ReadFile(c + ".gz"));
}

TEST(CompressFile, FailureKeepsTheSourceAndLeavesNoDestination) {
   // These are the nearest values on either side of the accepted levels, -1 to 9.
   for (int32_t level : {10, -2}) {
      SCOPED_TRACE(level);
      ScratchDirectory dir;
      std::string source = dir.Write("a.log", "keep me\n");
      // Failure is not reported by an exception, which would fail the test here; the caller can
      // tell only from the files.
      CompressFile(source, source + ".gz", level);
      EXPECT_EQ(ReadFile(source), "keep me\n");
      EXPECT_FALSE(std::filesystem::exists(source + ".gz"));
   }
   ScratchDirectory dir;
   CompressFile(dir / "missing.log", dir / "missing.log.gz", 6);
   EXPECT_FALSE(std::filesystem::exists(dir / "missing.log.gz"));
   std::string source = dir.Write("a.log", "keep me\n");
   // Here the source is readable but the destination's directory does not exist, so the source
   // must survive.
   CompressFile(source, dir / "no-such-dir/a.log.gz", 6);
   EXPECT_EQ(ReadFile(source), "keep me\n");
}

} // namespace
} // namespace Pelion::System
