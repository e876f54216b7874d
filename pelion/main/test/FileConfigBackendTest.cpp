// The configuration file on disk: atomic saves, gzip compression, failures.
#include "pelion/main/FileConfigBackend.h"

#include "pelion/core/Exception.h"
#include "pelion/main/XmlConfig.h"
#include "pelion/main/test/GzipCommand.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace Pelion::Service {
namespace {

using KelTest::ReadFile;
using KelTest::ScratchDirectory;
using TestSupport::GunzipWithTool;
using TestSupport::RunCommand;
using View = Config::View;

// Drives the XML configuration through its file backend on real files in a scratch directory,
// mostly in the cycle open, set or load, save, then inspect the disk. The fixture's Open() only
// binds a name, flags and buffer size; the content is read at Load() and written at Save(). A save
// fills a ".tmp" neighbour and then renames it over the target, which is why the failure tests
// look at both names. The last test skips the XML layer and calls the backend directly to pin down
// its open, commit and close order.
const char kDocument[] = "<ConfigRoot>\n  <a>1</a>\n</ConfigRoot>";

// symlink_status does not follow links, so even a dangling link counts as existing.
bool Exists(const std::string& path) {
   return std::filesystem::exists(std::filesystem::symlink_status(path));
}

std::string Get(Config& config, const std::string& path) {
   Ref<View> root;
   config.GetRootView(root);
   // This marker survives when GetString finds no value, which lets a test tell an absent key from
   // an empty one.
   std::string value = "(none)";
   root->GetString(path, value);
   return value;
}

void Set(Config& config, const std::string& path, const std::string& value) {
   Ref<View> root;
   config.GetRootView(root);
   root->SetString(path, value);
}

struct ConfigFile : ::testing::Test {
   // A fatal failure here keeps the test body from running, so no test works on paths built from
   // an empty directory name.
   void SetUp() override { ASSERT_FALSE(dir.Path().empty()); }

   Ref<Config> Open(const std::string& name, uint32_t flags, int32_t bufferSize = -1) {
      Ref<Config> config;
      CreateXmlConfigFromFile(name, bufferSize, flags, config);
      return config;
   }

   ScratchDirectory dir;
};

TEST_F(ConfigFile, SavesThroughATemporaryFileAndLoadsBack) {
   struct Case {
      uint32_t flags;
      int32_t bufferSize;
      const char* want;
   };
   // The second case pairs compact output with a 3-byte buffer, far smaller than the document, so
   // the text must come out whole across many refills.
   const Case cases[] = {
       {0, -1,
        "<ConfigRoot>\n  <a>1</a>\n  <b>\n    <c>&quot;&quot; x &quot;&quot;</c>\n  </b>\n"
        "</ConfigRoot>"},
       {kXmlConfigCompact, 3,
        "<ConfigRoot><a>1</a><b><c>&quot;&quot; x &quot;&quot;</c></b></ConfigRoot>"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.flags);
      std::string file = dir / "config.xml";
      // Without this the second case would start with the first one's file in place and would test
      // replacing instead of creating.
      std::filesystem::remove(file);
      Ref<Config> config = Open(file, c.flags, c.bufferSize);
      // The value has one quote at each end, and the file holds two at each end; the load below
      // must undo that. This key is also set before "a", yet "a" is expected first in the file.
      Set(*config, "b/c", "\" x \"");
      Set(*config, "a", "1");
      EXPECT_TRUE(config->Save());
      EXPECT_EQ(ReadFile(file), c.want);
      EXPECT_FALSE(Exists(file + ".tmp"));

      Ref<Config> again = Open(file, c.flags);
      again->Load();
      EXPECT_EQ(Get(*again, "a"), "1");
      EXPECT_EQ(Get(*again, "b/c"), "\" x \"");
   }
}

TEST_F(ConfigFile, ReplacingKeepsThePermissionBits) {
   std::string file = dir.Write("config.xml", kDocument);
   // 0600 differs from the 0644 that a newly created file commonly gets under a 022 mask, so bits
   // that were not carried over would show.
   ASSERT_EQ(chmod(file.c_str(), 0600), 0);
   Ref<Config> config = Open(file, 0);
   config->Load();
   Set(*config, "a", "2");
   config->Save();
   struct stat st {};
   ASSERT_EQ(stat(file.c_str(), &st), 0);
   // The mask drops the file type and keeps the permission, set-id and sticky bits.
   EXPECT_EQ(st.st_mode & 07777, 0600u);
   EXPECT_EQ(Get(*config, "a"), "2");
}

TEST_F(ConfigFile, AFailedSaveLeavesTheOldFile) {
   std::string file = dir.Write("config.xml", kDocument);
   // The 8-byte buffer is what pushes the start of the document out before the bad value is
   // reached.
   Ref<Config> config = Open(file, 0, 8);
   config->Load();

   // A byte XML cannot carry makes the writing fail halfway, after the first bytes went out.
   Set(*config, "a", "new");
   // The explicit length 8 covers "nul", the zero byte and "byte"; without it the string would end
   // after "nul" and the save would succeed.
   Set(*config, "z", std::string("nul\0byte", 8));
   EXPECT_THROW(config->Save(), InvalidArgumentException);
   EXPECT_EQ(ReadFile(file), kDocument);

   // The temporary name is taken by a directory: nothing can be written.
   std::string blocked = dir.Write("blocked.xml", kDocument);
   std::filesystem::create_directory(blocked + ".tmp");
   Ref<Config> second = Open(blocked, 0);
   second->Load();
   Set(*second, "a", "new");
   EXPECT_THROW(second->Save(), SystemException);
   EXPECT_EQ(ReadFile(blocked), kDocument);

   // The backend was closed after each failure: the next save goes through.
   Ref<View> root;
   config->GetRootView(root);
   // Only the bad key goes. The "new" set before the failed save is still in memory, so it is what
   // the next save writes.
   root->Remove("z");
   EXPECT_TRUE(config->Save());
   EXPECT_EQ(ReadFile(file), "<ConfigRoot>\n  <a>new</a>\n</ConfigRoot>");
}

TEST_F(ConfigFile, AFailedRenameKeepsBothFiles) {
   // A directory in the file's place cannot be replaced by a file.
   std::string file = dir / "config.xml";
   std::filesystem::create_directory(file);
   dir.Write("config.xml/keep", "x");
   Ref<Config> config = Open(file, 0);
   Set(*config, "a", "1");
   try {
      config->Save();
      ADD_FAILURE() << "saved over a directory";
   } catch (const SystemException& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to replace " + file + " with " + file + ".tmp");
      // EISDIR is what rename reports when a plain file is to replace a directory.
      EXPECT_EQ(e.GetErrorNumber(), EISDIR);
   }
   EXPECT_EQ(ReadFile(file + "/keep"), "x");
   // The temporary file was complete before the rename failed, and it stays behind with the new
   // content, which for a=1 equals kDocument.
   EXPECT_EQ(ReadFile(file + ".tmp"), kDocument);
}

TEST_F(ConfigFile, CompressedFilesAreGzipStreams) {
   std::string file = dir / "config.xml";
   Ref<Config> config = Open(file, kXmlConfigCompressed);
   Set(*config, "a", "1");
   config->Save();
   // Compressed mode adds ".gz" to the given name, so nothing may appear under the plain one.
   EXPECT_FALSE(Exists(file));
   EXPECT_FALSE(Exists(file + ".gz.tmp"));
   bool ok = false;
   EXPECT_EQ(GunzipWithTool(file + ".gz", ok), kDocument);
   EXPECT_TRUE(ok);

   // A file the gzip program wrote reads back.
   dir.Write("tool.xml", "<ConfigRoot><t>from gzip</t></ConfigRoot>");
   // gzip replaces tool.xml with tool.xml.gz, so the open below, given the plain name, can only
   // find the compressed file.
   RunCommand("gzip '" + dir / "tool.xml" + "'", ok);
   ASSERT_TRUE(ok);
   Ref<Config> tool = Open(dir / "tool.xml", kXmlConfigCompressed);
   tool->Load();
   EXPECT_EQ(Get(*tool, "t"), "from gzip");
}

TEST_F(ConfigFile, CompressedModeTakesOverAPlainFile) {
   std::string file = dir.Write("config.xml", kDocument);
   Ref<Config> config = Open(file, kXmlConfigCompressed);
   config->Load();
   EXPECT_EQ(Get(*config, "a"), "1");
   // Loading leaves the plain file where it is; it goes away only once the save has written the
   // compressed one.
   EXPECT_TRUE(Exists(file));
   Set(*config, "a", "2");
   config->Save();
   EXPECT_FALSE(Exists(file));
   bool ok = false;
   EXPECT_EQ(GunzipWithTool(file + ".gz", ok), "<ConfigRoot>\n  <a>2</a>\n</ConfigRoot>");

   // With both present the compressed one wins.
   dir.Write("config.xml", "<ConfigRoot><a>plain</a></ConfigRoot>");
   config->Load();
   EXPECT_EQ(Get(*config, "a"), "2");
   // Here the load came from the compressed file, and the save then leaves the plain one standing,
   // unlike the save above that followed a plain load.
   config->Save();
   EXPECT_TRUE(Exists(file));
}

TEST_F(ConfigFile, MissingFiles) {
   std::string file = dir / "missing.xml";
   Ref<Config> compressed = Open(file, kXmlConfigCompressed);
   try {
      compressed->Load();
      ADD_FAILURE() << "loaded a missing file";
   } catch (const SystemException& e) {
      // The message carries the name as given, without ".gz", although compressed mode looks for
      // both.
      EXPECT_EQ(std::string(e.what()), "Failed to open read file " + file);
      EXPECT_EQ(e.GetErrorNumber(), ENOENT);
   }
   Ref<Config> plain = Open(file, 0);
   Set(*plain, "a", "lost");
   EXPECT_THROW(plain->Load(), FileIONotFoundException);
   // The failed load has also dropped the value that was set in memory before it.
   EXPECT_EQ(Get(*plain, "a"), "(none)");
}

TEST_F(ConfigFile, CompressedModeRefusesAGzipName) {
   Ref<Config> config;
   try {
      // The ".gz" sits in the middle of the name here, so the refusal is not limited to names that
      // end with it.
      CreateXmlConfigFromFile(dir / "config.gz.xml", -1, kXmlConfigCompressed, config);
      ADD_FAILURE() << "accepted";
   } catch (const InvalidArgumentException& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid argument : fileName (" + dir / "config.gz.xml" +
                                           ") contains .gz extension");
   }
   EXPECT_FALSE(config);
   // Plain mode takes any name.
   CreateXmlConfigFromFile(dir / "config.gz", -1, 0, config);
   EXPECT_TRUE(config);
}

TEST_F(ConfigFile, RelativeNamesAreTakenFromTheCurrentDirectory) {
   std::string file = dir.Write("config.xml", kDocument);
   auto previous = std::filesystem::current_path();
   std::filesystem::current_path(dir.Path());
   Ref<Config> config = Open("config.xml", 0);
   // The directory is put back before Load(), so the file is found only if the name was made
   // absolute when the configuration was created.
   std::filesystem::current_path(previous);
   config->Load();
   EXPECT_EQ(Get(*config, "a"), "1");
}

TEST(FileConfigBackend, OneReaderOrWriterAtATime) {
   ScratchDirectory dir;
   ASSERT_FALSE(dir.Path().empty());
   Ref<ConfigBackend> backend = new FileConfigBackend(dir.Write("c.xml", kDocument), -1, 0);
   Ref<Reader> reader;
   Ref<Writer> writer;
   // The reader stays open until Close(), and until then both a second reader and a writer are
   // refused.
   backend->OpenRead(reader);
   EXPECT_THROW(backend->OpenRead(reader), InProgressException);
   EXPECT_THROW(backend->OpenWrite(writer), InProgressException);
   backend->Close();
   backend->OpenWrite(writer);
   EXPECT_THROW(backend->OpenRead(reader), InProgressException);
   writer->Write("<x/>", 4);
   // Closing without a commit leaves the stored document alone.
   backend->Close();
   EXPECT_EQ(ReadFile(dir / "c.xml"), kDocument);
   backend->OpenWrite(writer);
   writer->Write("<x/>", 4);
   // Commit must come between the last write and Close(); it alone separates this round from the
   // one above, which left the document untouched.
   backend->Commit();
   backend->Close();
   EXPECT_EQ(ReadFile(dir / "c.xml"), "<x/>");
}

} // namespace
} // namespace Pelion::Service
