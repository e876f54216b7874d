// The gzip reader against files that the gzip program wrote.
#include "pelion/system/GzippedFileReader.h"

#include "pelion/core/Exception.h"
#include "pelion/main/test/GzipCommand.h"
#include "testsupport/ScratchDirectory.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace Pelion::Service {
namespace {

using KelTest::ReadFile;
using KelTest::ScratchDirectory;
using TestSupport::RunCommand;

// Everything the reader gives, in reads of `chunk` bytes.
std::string ReadToEnd(Reader& reader, int32_t chunk) {
   std::string out;
   std::string buffer(static_cast<size_t>(chunk), '\0');
   int32_t got;
   while ((got = reader.Read(buffer.data(), chunk)) != -1) {
      EXPECT_GT(got, 0);
      out.append(buffer.data(), static_cast<size_t>(got));
   }
   return out;
}

std::string SampleText() {
   std::string text;
   for (int i = 0; i < 20000; ++i) {
      text += "line " + std::to_string(i * 7919 % 10007) + "\n";
   }
   return text;
}

TEST(GzippedFileReader, InflatesGzipFilesAndPassesPlainFilesThrough) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   struct Case {
      const char* name;
      std::string contents;
      bool compress;
   };
   const Case cases[] = {
       {"sample", SampleText(), true},
       {"empty", "", true},
       {"plain", "<ConfigRoot>plain text</ConfigRoot>\n", false},
       {"emptyPlain", "", false},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = dir.Write(c.name, c.contents);
      if (c.compress) {
         bool ok = false;
         RunCommand("gzip -n '" + path + "' && mv '" + path + ".gz' '" + path + "'", ok);
         ASSERT_TRUE(ok);
         ASSERT_NE(ReadFile(path), c.contents);
      }
      Ref<Reader> reader = new GzippedFileReader(path);
      EXPECT_EQ(ReadToEnd(*reader, 1000), c.contents);
      // Fully consumed stays consumed.
      char byte;
      EXPECT_EQ(reader->Read(&byte, 1), -1);
   }
}

TEST(GzippedFileReader, BrokenStreamsNameTheFileAndTheZlibError) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   std::string path = dir.Write("config", SampleText());
   bool ok = false;
   RunCommand("gzip -n '" + path + "'", ok);
   ASSERT_TRUE(ok);
   std::string whole = ReadFile(path + ".gz");
   ASSERT_GT(whole.size(), 100u);

   std::string corrupt = whole;
   for (size_t i = 20; i < 60; ++i) {
      corrupt[i] = static_cast<char>(0xff);
   }
   struct Case {
      const char* name;
      std::string contents;
      const char* error;
   };
   const Case cases[] = {
       {"corrupt.gz", corrupt, "Data error"},
       // zlib ends a cut-off stream like a whole one unless its pending error is asked for.
       {"truncated.gz", whole.substr(0, whole.size() / 2), "Buffer error"},
       {"noTrailer.gz", whole.substr(0, whole.size() - 8), "Buffer error"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::string file = dir.Write(c.name, c.contents);
      Ref<Reader> reader = new GzippedFileReader(file);
      try {
         ReadToEnd(*reader, 4096);
         ADD_FAILURE() << "no failure reported";
      } catch (const FileIOException& e) {
         EXPECT_EQ(e.GetFileName(), file);
         EXPECT_EQ(e.GetErrorText(), "Failed to read file " + file + " Zlib error " + c.error);
      }
   }
}

TEST(GzippedFileReader, CorruptDataIsADataError) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   // A gzip header followed by a deflate block of a reserved type.
   const char bytes[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff";
   std::string file = dir.Write("bad.gz", std::string(bytes, sizeof bytes - 1));
   Ref<Reader> reader = new GzippedFileReader(file);
   char buffer[64];
   try {
      reader->Read(buffer, sizeof buffer);
      ADD_FAILURE() << "no failure reported";
   } catch (const FileIOException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Failed to read file " + file + " Zlib error Data error : " + file);
   }
}

TEST(GzippedFileReader, MissingFileIsASystemError) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   std::string file = dir / "missing";
   try {
      GzippedFileReader reader(file);
      ADD_FAILURE() << "opened a missing file";
   } catch (const SystemException& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to open read file " + file);
      EXPECT_EQ(e.GetErrorNumber(), ENOENT);
   }
}

TEST(GzippedFileReader, CloseTwiceAndReadAfterClose) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   Ref<Reader> reader = new GzippedFileReader(dir.Write("plain", "abc"));
   reader->Close();
   reader->Close();
   char byte;
   EXPECT_EQ(reader->Read(&byte, 1), -1);
}

} // namespace
} // namespace Pelion::Service
