// Tests of drmdump files: when they are written, their frame, close failures and trimming.
#include "qor/lodar/algo/drmDumpFiles.h"

#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmDumpStreams.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmRecommendation.h"
#include "qor/lodar/algo/drmSpi.h"
#include "qor/lodar/algo/test/DomainFixture.h"
#include "qor/lodar/algo/test/DumpTestSupport.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace Lodar;
using namespace LodarTest;

using KelTest::ReadFile;
using KelTest::ScratchDirectory;

bool Exists(const std::string& path) {
   struct stat st;
   return ::stat(path.c_str(), &st) == 0;
}

// A stream on a file that exists, whose every write fails as on a full file system.
FILE* OpenFull(const char* path, const char* mode) {
   // Opens and closes the path for real so that the file exists. A test that later finds it gone
   // then knows that the code under test removed it.
   FILE* real = std::fopen(path, mode);
   std::fclose(real);
   cookie_io_functions_t io = {};
   io.write = [](void*, const char*, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
   };
   // The stream is not connected to the file, and the caller's mode is not passed on. Output is
   // buffered, so the write error may surface as late as the flush in fclose.
   return fopencookie(nullptr, "w", io);
}

struct DumpFixture : ::testing::Test {
   ScratchDirectory scratch;
   // Initialised from scratch, so it has to be declared after it.
   const std::string dir = scratch.Path();
   Ref<DrmRebalanceModule> module{new DrmRebalanceModule(nullptr)};
   Ref<DrmOptions> options;
   Ref<DrmDomainConfig> domain;
   Ref<DrmDomainStats> stats{new DrmDomainStats(60, 1)};
   Ref<DrmSpi> spi;

   DumpFixture() {
      // The directory given to the options is where the dump files go.
      options = new DrmOptions(dir);
      options->SetOption("DrmdumpMapVm", "1");
      module->SetClusterConfig(new ClusterConfigInternal(options));
      // VM 10 is powering on, which makes it the VM that a minimal dump writes.
      Ref<DrmVm> vm = MakeVm(10, kDrmPoweringOn, 100, 100);
      domain = new DrmDomainConfig(999, {MakeHost(7, 1000, 1000)}, {vm, MakeVm(11, 1, 0, 0)}, {}, 3,
                                   3, nullptr);
      stats->AddVmSample(10, 0, 5, 1.0f);
      spi = new DrmSpi(module.Get(), domain.Get(), stats.Get());
      module->_spi = spi.Get();
   }
   ~DumpFixture() override {
      // The module holds a plain pointer to the spi. Members are destroyed in reverse order, so
      // the spi goes before the module and the pointer would dangle.
      module->_spi = nullptr;
      // The open hook is global and outlives the fixture; without the reset a test using OpenFull
      // would break the dumps of those after it.
      SetDrmDumpOpen(nullptr);
   }
};

TEST_F(DumpFixture, WritesTheFrameAndRecordsInOrder) {
   const std::string name = WriteDrmdump(*module, kDrmDumpMapVm, *domain, *stats);
   // The name is a ten-digit number, here 0, followed by the name of the call.
   EXPECT_EQ(name, dir + "/0000000000-mapVm.dump");
   // Built from each part's own Dump, so this checks the frame and the order: version, module,
   // spi, full domain, statistics.
   const std::string expected =
       "VERSION\t191\nDrmRebalanceModule\n" + DumpText([&](FILE* f) { module->Dump(f); }) +
       "DrmSpi\t300\t0\t0\t0\t0\n" + DumpText([&](FILE* f) { domain->Dump(f, false); }) +
       DumpText([&](FILE* f) { stats->Dump(f); });
   const std::string text = ReadFile(name);
   EXPECT_EQ(text, expected);

   // The module and statistics parts load back to the same bytes.
   TextFile file(text);
   char line[64];
   // The version line and the module's heading are read here because Load expects to start after
   // them.
   ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
   ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
   Ref<DrmRebalanceModule> back(new DrmRebalanceModule(nullptr));
   back->Load(file);
   EXPECT_EQ(DumpText([&](FILE* f) { back->Dump(f); }),
             DumpText([&](FILE* f) { module->Dump(f); }));
   const std::string statsText = DumpText([&](FILE* f) { stats->Dump(f); });
   Ref<DrmDomainStats> statsBack(new DrmDomainStats(1, 1));
   // The statistics are the last part, so the length of their own dump is enough to cut them out
   // without parsing the spi and domain records before them.
   TextFile statsFile(text.substr(text.size() - statsText.size()));
   statsBack->Load(statsFile);
   EXPECT_EQ(DumpText([&](FILE* f) { statsBack->Dump(f); }), statsText);
}

TEST_F(DumpFixture, InputAndResultsAreAppended) {
   const std::string name = WriteDrmdump(*module, kDrmDumpMapVm, *domain, *stats);
   // Kept to show that both appends leave the existing bytes untouched.
   const std::string frame = ReadFile(name);
   Ref<DrmInitPlaceGroup> group(new DrmInitPlaceGroup());
   group->AddVm(new DrmInitPlaceVm(domain->GetVm(10)));
   ASSERT_TRUE(AppendInputMapVm(name, {group}, 2));
   Ref<DrmRecommendation> first(new DrmRecommendation(5, 11));
   Ref<DrmRecommendation> second(new DrmRecommendation(5, 11));
   // The first recommendation is a prerequisite of the second, which comes out at position 1,
   // behind the one it depends on.
   AddPrerequisite(second.Get(), first.Get());
   ASSERT_TRUE(AppendResults(name, 0, {first, second}));
   EXPECT_EQ(second->_pos, 1);
   EXPECT_EQ(ReadFile(name), frame + "InputMapVm\t1\t2\t1\n" +
                                 DumpText([&](FILE* f) { group->Dump(f); }) + "Results\t0\t2\n" +
                                 DumpText([&](FILE* f) { first->Dump(f); }) +
                                 DumpText([&](FILE* f) { second->Dump(f); }));
   // The id is given at run time, so the expected text has to take it from the object.
   EXPECT_NE(ReadFile(name).find("DrmRecommendation\t5\t" + std::to_string(first->_id) +
                                 "\t0\t11\t40\t0\nGraphNode\t0\t0\n"),
             std::string::npos);

   SetDrmDumpOpen(OpenFull);
   EXPECT_FALSE(AppendResults(name, 0, {first}));
   // A failed append removes the whole file, including the frame and results written before, so no
   // half-written dump is left.
   EXPECT_FALSE(Exists(name));
}

TEST_F(DumpFixture, MinimalDumpHasNoStatistics) {
   options->SetOption("EnableMinimalDumping", "1");
   const std::string text = ReadFile(WriteDrmdump(*module, kDrmDumpMapVm, *domain, *stats));
   EXPECT_EQ(text.find("DrmDomainStats"), std::string::npos);
   EXPECT_NE(text.find(" ------End Minimal Dump: Powering on VMs ------ \n"), std::string::npos);
}

TEST_F(DumpFixture, OffUnlessAskedFor) {
   options->SetOption("DrmdumpMapVm", "0");
   EXPECT_EQ(WriteDrmdump(*module, kDrmDumpMapVm, *domain, *stats), "");
   options->SetOption("DrmdumpMapVm", "1");
   options->SetOption("DumpSpace", "0");
   // A DumpSpace of 0 turns dumps off even for a call whose own option is set.
   EXPECT_EQ(WriteDrmdump(*module, kDrmDumpMapVm, *domain, *stats), "");
   EXPECT_EQ(WriteDrmdump(*module, kDrmDumpProposeResActions, *domain, *stats), "");
   // Checked before the last write, which creates a file of this very name.
   EXPECT_FALSE(Exists(dir + "/0000000000-mapVm.dump"));
   // Unlike 0, a value of -1 permits dumps; it also means no size budget, as the last test shows.
   options->SetOption("DumpSpace", "-1");
   EXPECT_NE(WriteDrmdump(*module, kDrmDumpMapVm, *domain, *stats), "");
}

TEST_F(DumpFixture, UnopenableFileWritesNothing) {
   // The subdirectory is never created, so opening fails and the empty name tells the caller that
   // there is no dump to append to.
   options = new DrmOptions(dir + "/missing");
   options->SetOption("DrmdumpMapVm", "1");
   module->SetClusterConfig(new ClusterConfigInternal(options));
   EXPECT_EQ(WriteDrmdump(*module, kDrmDumpMapVm, *domain, *stats), "");
}

TEST_F(DumpFixture, FailedCloseReportsNothingWrittenAndLeavesNoFile) {
   SetDrmDumpOpen(OpenFull);
   EXPECT_EQ(WriteDrmdump(*module, kDrmDumpMapVm, *domain, *stats), "");
   EXPECT_FALSE(Exists(dir + "/0000000000-mapVm.dump"));
}

TEST_F(DumpFixture, WriteErrorBeforeASuccessfulCloseStillFails) {
   const std::string path = dir + "/x.dump";
   FILE* file = std::fopen(path.c_str(), "wb");
   std::fputs("x", file);
   // The byte is already flushed, so fclose would succeed and the stream's error flag is the sole
   // sign of trouble. CloseDrmdump has to read the flag before closing, since the stream is gone
   // afterwards.
   std::fflush(file);
   // Reading a write-only stream sets its error flag without losing the bytes written.
   std::fgetc(file);
   ASSERT_NE(std::ferror(file), 0);
   EXPECT_FALSE(CloseDrmdump(path, file));
   EXPECT_FALSE(Exists(path));
}

void MakeFile(const std::string& path, off_t size, time_t mtime) {
   FILE* f = std::fopen(path.c_str(), "wb");
   // Sets the size without writing the data, so files of many megabytes cost next to nothing.
   ASSERT_EQ(::ftruncate(fileno(f), size), 0);
   std::fclose(f);
   struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
   // The time is set after the close, so that closing cannot change it again. A failed assertion
   // here leaves this helper but not the calling test.
   ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_F(DumpFixture, TrimKeepsTheBudgetAndTheNewest) {
   const off_t mib = 1048576;
   MakeFile(dir + "/0000000001-mapVm.dump", 10 * mib, 1000);
   MakeFile(dir + "/0000000002-mapVm.dump", 10 * mib, 2000);
   MakeFile(dir + "/0000000003-mapVm.dump", 10 * mib, 3000);
   MakeFile(dir + "/other.txt", 50 * mib, 1);
   // Three dumps of 10 MiB exceed the budget and the oldest goes; the remaining 20 MiB fit. The 50
   // MiB text file is the oldest of all, yet it is neither counted nor deleted because its name is
   // not that of a dump.
   TrimDrmdumpDirectory(*module, dir + "/0000000003-mapVm.dump");
   EXPECT_FALSE(Exists(dir + "/0000000001-mapVm.dump"));
   EXPECT_TRUE(Exists(dir + "/0000000002-mapVm.dump"));
   EXPECT_TRUE(Exists(dir + "/0000000003-mapVm.dump"));
   EXPECT_TRUE(Exists(dir + "/other.txt"));

   // At 40 MiB this file is over the budget by itself. Both older dumps go, but the file named in
   // the call is kept. Compressed dumps take part as well.
   MakeFile(dir + "/0000000004-mapVm.dump.gz", 40 * mib, 4000);
   TrimDrmdumpDirectory(*module, dir + "/0000000004-mapVm.dump.gz");
   EXPECT_FALSE(Exists(dir + "/0000000002-mapVm.dump"));
   EXPECT_FALSE(Exists(dir + "/0000000003-mapVm.dump"));
   EXPECT_TRUE(Exists(dir + "/0000000004-mapVm.dump.gz"));
}

TEST_F(DumpFixture, NoTrimWithoutBudgetOrDirectory) {
   MakeFile(dir + "/0000000001-mapVm.dump", 30 * 1048576, 1000);
   MakeFile(dir + "/0000000002-mapVm.dump", 1, 2000);
   options->SetOption("DumpSpace", "-1");
   TrimDrmdumpDirectory(*module, dir + "/0000000002-mapVm.dump");
   EXPECT_TRUE(Exists(dir + "/0000000001-mapVm.dump"));
   options->SetOption("DumpSpace", "20");
   // With a budget of 20 the 30 MiB file would now have to go, but a bare name, a file directly
   // under the root and an empty path give no directory to trim, so nothing is deleted.
   TrimDrmdumpDirectory(*module, "0000000002-mapVm.dump");
   TrimDrmdumpDirectory(*module, "/0000000002-mapVm.dump");
   TrimDrmdumpDirectory(*module, "");
   EXPECT_TRUE(Exists(dir + "/0000000001-mapVm.dump"));
}

} // namespace
