// The gzip writer, checked with the gzip program.
#include "pelion/system/GzippedFileWriter.h"

#include "pelion/core/Exception.h"
#include "pelion/main/test/GzipCommand.h"
#include "testsupport/ScratchDirectory.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace Pelion::Service {
namespace {

using KelTest::ReadFile;
using KelTest::ScratchDirectory;
using TestSupport::GunzipWithTool;

TEST(GzippedFileWriter, WritesAGzipStreamAtTheFastestLevel) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   std::string file = dir.Write("out.gz", "old contents that must go");
   std::string want;
   {
      Ref<Writer> writer = new GzippedFileWriter(file);
      writer->Write("ignored", 0);
      for (int i = 0; i < 5000; ++i) {
         std::string piece = "<value>" + std::to_string(i) + "</value>\n";
         writer->Write(piece.data(), static_cast<int32_t>(piece.size()));
         want += piece;
      }
      std::string big(200000, 'z');
      writer->Write(big.data(), static_cast<int32_t>(big.size()));
      want += big;
      writer->Close();
      writer->Close();
   }
   bool ok = false;
   EXPECT_EQ(GunzipWithTool(file, ok), want);
   EXPECT_TRUE(ok);
   std::string raw = ReadFile(file);
   ASSERT_GT(raw.size(), 10u);
   EXPECT_EQ(raw.substr(0, 2), "\x1f\x8b");
   // The header's extra flags say 4 only for the fastest compression.
   EXPECT_EQ(raw[8], 4);
}

TEST(GzippedFileWriter, DestructorCompletesTheStream) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   std::string file = dir / "unclosed.gz";
   {
      Ref<Writer> writer = new GzippedFileWriter(file);
      writer->Write("abc", 3);
   }
   bool ok = false;
   EXPECT_EQ(GunzipWithTool(file, ok), "abc");
   EXPECT_TRUE(ok);
}

TEST(GzippedFileWriter, FailuresAreSystemErrorsNamingTheFile) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   std::string missing = dir / "no/such/dir.gz";
   try {
      GzippedFileWriter writer(missing);
      ADD_FAILURE() << "opened in a missing directory";
   } catch (const SystemException& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to open write file " + missing);
      EXPECT_EQ(e.GetErrorNumber(), ENOENT);
   }

   // The device takes no byte: zlib buffers small writes, so the close reports it.
   Ref<Writer> full = new GzippedFileWriter("/dev/full");
   full->Write("abc", 3);
   try {
      full->Close();
      ADD_FAILURE() << "close reported success";
   } catch (const SystemException& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to close file /dev/full");
      EXPECT_EQ(e.GetErrorNumber(), ENOSPC);
   }
   // The failed close still gave the file up.
   full->Close();
   EXPECT_THROW(full->Write("x", 1), InvalidStateException);
}

TEST(GzippedFileWriter, LargeWritesReportTheFailureAtOnce) {
   Ref<Writer> full = new GzippedFileWriter("/dev/full");
   // Bytes that do not compress, so that zlib's buffer fills at once.
   std::string big(1 << 20, '\0');
   uint32_t seed = 12345;
   for (char& c : big) {
      seed = seed * 1103515245 + 12345;
      c = static_cast<char>(seed >> 24);
   }
   try {
      full->Write(big.data(), static_cast<int32_t>(big.size()));
      ADD_FAILURE() << "write reported success";
   } catch (const SystemException& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to write file /dev/full");
      EXPECT_EQ(e.GetErrorNumber(), ENOSPC);
   }
}

} // namespace
} // namespace Pelion::Service
