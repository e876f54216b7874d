// The file roller: numbering, the kept window, compression and the link to the newest file.
#include "pelion/system/FileRollerImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "pelion/main/test/GzipOracle.h"
#include "pelion/main/test/TestPoolThread.h"
#include "pelion/system/FileRoller.h"
#include "pelion/system/RolledFileCompressor.h"
#include "testsupport/ScratchDirectory.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Pelion::System {
namespace {

using KelTest::ReadFile;
using KelTest::ScratchDirectory;
using TestSupport::AsPoolThread;
using TestSupport::WaitForCompressor;
namespace fs = std::filesystem;

// Every entry counts, directories and links included, so a leftover file fails a comparison just
// as a missing one does. The set makes directory order irrelevant.
std::set<std::string> Names(const ScratchDirectory& dir) {
   std::set<std::string> names;
   for (const auto& entry : fs::directory_iterator(dir.Path())) {
      names.insert(entry.path().filename().string());
   }
   return names;
}

// The tests use two flag bits: 1 compresses rolled files and 2 keeps a link to the newest. A
// maxFiles of -1 means no limit.
Ref<FileRoller> MakeRoller(const ScratchDirectory& dir, int32_t maxFiles, int32_t flags,
                           const std::string& prefix = "app") {
   Ref<FileRoller> roller;
   GetSystemFactory()->CreateFileRoller(dir.Path(), prefix, "-", ".log", "", maxFiles, -1, flags,
                                        roller);
   return roller;
}

void RollAndWrite(FileRoller& roller, const std::string& text) {
   Ref<Writer> writer;
   roller.Roll(writer);
   writer->Write(text.data(), static_cast<int32_t>(text.size()));
   // Closed before the next roll, which may compress this file, so that its contents are complete
   // by then.
   writer->Close();
}

// Jobs run in the order posted, so a job posted now runs after every earlier one.
class CompressorGate {
public:
   // The worker waits in a job of its own until Open.
   void Close() {
      AsPoolThread poolThread;
      // The job holds its own copy of the shared pointer, so the flag outlives a gate that is
      // destroyed first. The time limit frees the worker even if a failed check ends the test
      // before Open.
      RolledFileCompressor::Get().Post([open = open] { open->WaitFor(std::chrono::seconds(30)); });
   }
   void Open() { open->Raise(); }

private:
   std::shared_ptr<KelTest::ThreadTestFlag> open = std::make_shared<KelTest::ThreadTestFlag>();
};

TEST(FileRollerImpl, KeepsTheNewestFilesAndCompressesTheRolledOnes) {
   struct Case {
      const char* name;
      int32_t flags;
      bool descriptors;
   };
   // The two ways of rolling, to a writer and to a bare descriptor, must number, delete and
   // compress alike, so each is run with and without compression.
   const Case cases[] = {
       {"writer", 0, false},
       {"writer, compressed", 1, false},
       {"descriptor", 0, true},
       {"descriptor, compressed", 1, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ScratchDirectory dir;
      Ref<FileRoller> roller = MakeRoller(dir, 3, c.flags);
      for (int i = 1; i <= 5; ++i) {
         std::string text = "file " + std::to_string(i) + "\n";
         if (c.descriptors) {
            int32_t fd = -1;
            roller->Roll(fd);
            ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            // The descriptor belongs to the caller, who has to close it.
            close(fd);
         } else {
            RollAndWrite(*roller, text);
         }
      }
      bool compressed = (c.flags & 1) != 0;
      std::string gz = compressed ? ".gz" : "";
      // Five rolls with a limit of three leave 3, 4 and 5. The newest is in use and stays
      // uncompressed, and the files that left the window are gone in either form.
      EXPECT_EQ(Names(dir),
                (std::set<std::string>{"app-3.log" + gz, "app-4.log" + gz, "app-5.log"}));
      for (int i = 3; i <= 4; ++i) {
         std::string path = dir / ("app-" + std::to_string(i) + ".log" + gz);
         std::string contents = ReadFile(path);
         if (compressed) {
            // Replaces the compressed bytes read above with the unpacked text, so one comparison
            // serves both cases.
            ASSERT_TRUE(Pelion::TestSupport::Gunzip(path, contents));
         }
         EXPECT_EQ(contents, "file " + std::to_string(i) + "\n");
      }
      EXPECT_EQ(ReadFile(dir / "app-5.log"), "file 5\n");
      if (c.descriptors) {
         struct stat info {};
         ASSERT_EQ(stat((dir / "app-5.log").c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 0777, 0600u);
      }
   }
}

TEST(FileRollerImpl, RefusesMetaCharactersBadCountsAndNonDirectories) {
   ScratchDirectory dir;
   std::string file = dir.Write("plain");
   struct Case {
      std::string directory;
      std::string prefix;
      std::string suffix;
      int32_t maxFiles;
      std::string message;
   };
   // The name parts become part of a regular expression, so characters with a special meaning
   // there are refused, and the message names the one found. The dot is exempt, as ".log" shows.
   // For the count, -1 is valid and means no limit, so 0 and -2 are the values on either side of
   // it.
   const Case cases[] = {
       {dir.Path(), "a+b", ".log", 3,
        "'a+b' contains unexpected regex meta characters (it matches '+')"},
       {dir.Path(), "app(", ".log", 3,
        "'app(' contains unexpected regex meta characters (it matches '(')"},
       {dir.Path(), "app", ".l\\og", 3,
        "'.l\\og' contains unexpected regex meta characters (it matches '\\')"},
       {dir.Path(), "app", ".log", 0, "Invalid value for the maximum number of files: 0"},
       {dir.Path(), "app", ".log", -2, "Invalid value for the maximum number of files: -2"},
       {file, "app", ".log", 3, "'" + file + "' is not a directory"},
       {dir / "missing", "app", ".log", 3, "'" + dir / "missing" + "' is not a directory"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      Ref<FileRoller> roller;
      try {
         GetSystemFactory()->CreateFileRoller(c.directory, c.prefix, "-", c.suffix, "", c.maxFiles,
                                              -1, 0, roller);
         ADD_FAILURE() << "created";
      } catch (const InvalidArgumentException& e) {
         EXPECT_EQ(std::string(e.what()), "Invalid argument : " + c.message);
      }
      // A refused creation must not leave a half-made roller in the reference.
      EXPECT_FALSE(roller);
   }
}

TEST(FileRollerImpl, ContinuesTheNumberingOfTheFilesItRecognises) {
   ScratchDirectory dir;
   // Only app-7.log and app-12.log.gz are recognised, so the next number is 13. Of the others, 012
   // has a leading zero, and 4294967308 is 2^32 + 12, which would pass for 12 if cut to 32 bits.
   // The rest have an extra ending or another prefix, or are a directory or a link; counting 40,
   // 50 or 60 would move the numbering.
   dir.Write("app-7.log");
   dir.Write("app-12.log.gz");
   dir.Write("app-012.log");
   dir.Write("app-4294967308.log");
   dir.Write("app-13.log.bak");
   dir.Write("app.x-40.log");
   fs::create_directory(dir / "app-50.log");
   fs::create_symlink(dir / "app-7.log", dir / "app-60.log");

   Ref<FileRoller> roller = MakeRoller(dir, 3, 0);
   RollAndWrite(*roller, "new\n");
   EXPECT_EQ(ReadFile(dir / "app-13.log"), "new\n");
   // Only recognised files outside 11..13 go: app-7.log.
   EXPECT_EQ(Names(dir), (std::set<std::string>{
                             "app-12.log.gz", "app-012.log", "app-4294967308.log", "app-13.log.bak",
                             "app.x-40.log", "app-50.log", "app-60.log", "app-13.log"}));
}

TEST(FileRollerImpl, DotInANamePartMatchesOnlyADot) {
   ScratchDirectory dir;
   dir.Write("app.x-4.log");
   // If the dot in the prefix stood for any character, this file would count and the next number
   // would be 10 and not 5.
   dir.Write("appXx-9.log");
   Ref<FileRoller> roller = MakeRoller(dir, -1, 0, "app.x");
   RollAndWrite(*roller, "five\n");
   EXPECT_EQ(ReadFile(dir / "app.x-5.log"), "five\n");
}

TEST(FileRollerImpl, KeptLinkReplacesAFileAtTheUnnumberedName) {
   ScratchDirectory dir;
   // An ordinary file takes the very name that the link needs, the prefix and suffix without a
   // number.
   dir.Write("app.log", "old current file");
   Ref<FileRoller> roller = MakeRoller(dir, 3, 2);
   RollAndWrite(*roller, "one\n");
   ASSERT_TRUE(fs::is_symlink(dir / "app.log"));
   EXPECT_EQ(fs::read_symlink(dir / "app.log"), dir / "app-1.log");
   RollAndWrite(*roller, "two\n");
   // Read through the link, which must by now lead to app-2.log.
   EXPECT_EQ(ReadFile(dir / "app.log"), "two\n");
}

TEST(FileRollerImpl, OnAPoolThreadTheWorkerCompressesAfterTheRoll) {
   // While this object lives, rolls on this thread leave compression to the worker. It is declared
   // first and so outlives the roller.
   AsPoolThread poolThread;
   ScratchDirectory dir;
   Ref<FileRoller> roller = MakeRoller(dir, 3, 1);
   for (int i = 1; i <= 4; ++i) {
      RollAndWrite(*roller, "file " + std::to_string(i) + "\n");
   }
   // The worker runs behind the rolls, so the names are settled only once its queue is done.
   ASSERT_TRUE(WaitForCompressor());
   EXPECT_EQ(Names(dir), (std::set<std::string>{"app-2.log.gz", "app-3.log.gz", "app-4.log"}));

   // The roll itself does not wait for the compression.
   CompressorGate gate;
   // The gate's job has to be queued before the roll; the compression then lines up behind it and
   // cannot start.
   gate.Close();
   RollAndWrite(*roller, "file 5\n");
   // app-4.log is still uncompressed because its job is waiting, but app-2.log.gz is already gone:
   // the roll deletes old files itself.
   EXPECT_EQ(Names(dir), (std::set<std::string>{"app-3.log.gz", "app-4.log", "app-5.log"}));
   // Must come before the wait, which would otherwise sit behind the blocked job.
   gate.Open();
   ASSERT_TRUE(WaitForCompressor());
   EXPECT_EQ(Names(dir), (std::set<std::string>{"app-3.log.gz", "app-4.log.gz", "app-5.log"}));
   std::string contents;
   ASSERT_TRUE(Pelion::TestSupport::Gunzip(dir / "app-4.log.gz", contents));
   EXPECT_EQ(contents, "file 4\n");
}

TEST(FileRollerImpl, UnlimitedCountNeverDeletes) {
   for (bool pool : {false, true}) {
      SCOPED_TRACE(pool ? "pool thread" : "own thread");
      // Null in the first pass, so the rolls run as on an ordinary thread; in the second the
      // object lives until the end of the pass.
      std::unique_ptr<AsPoolThread> poolThread(pool ? new AsPoolThread() : nullptr);
      ScratchDirectory dir;
      Ref<FileRoller> roller = MakeRoller(dir, -1, 1);
      for (int i = 1; i <= 4; ++i) {
         RollAndWrite(*roller, "file\n");
      }
      // Needed for the pool thread pass, where compression may still be running.
      ASSERT_TRUE(WaitForCompressor());
      EXPECT_EQ(Names(dir), (std::set<std::string>{"app-1.log.gz", "app-2.log.gz", "app-3.log.gz",
                                                   "app-4.log"}));
   }
}

} // namespace
} // namespace Pelion::System
