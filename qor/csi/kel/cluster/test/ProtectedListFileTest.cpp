// The protected-VM list file: its bytes, creation, header and slot writes, and the reader's
// checks, with the file system failing where the test asks.
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ProtectedListFormat.h"

#include "pelion/core/SystemError.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/kel/cluster/test/PrivateMounts.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::ProtectedListBlock;
using Csi::Cluster::ProtectedListEntry;
using KelClusterTest::FaultyFilePlatform;
using Pelion::Optional;
using Pelion::Ref;

// How the acquisition opens the list it holds: exclusive, read-write.
constexpr int kLockFlags = Csi::Cluster::kExclusiveOpenFlag | O_RDWR;

std::string Bytes(const ProtectedListBlock& block) {
   return std::string(reinterpret_cast<const char*>(block.data()), block.size());
}

// Little-endian text of a value, for expected file bytes.
std::string LE(uint64_t value, size_t width) {
   std::string bytes;
   for (size_t i = 0; i < width; ++i) {
      bytes += static_cast<char>(value >> (8 * i));
   }
   return bytes;
}

// A block whose fields the test changed, its checksum made right again.
ProtectedListBlock Resealed(ProtectedListBlock block, size_t covered, size_t field) {
   for (size_t i = 0; i < 4; ++i) {
      block[field + i] = 0;
   }
   const std::string sum = LE(Csi::Cluster::ProtectedListChecksum(block.data(), covered), 4);
   std::copy(sum.begin(), sum.end(), block.begin() + static_cast<long>(field));
   return block;
}

ProtectedListBlock Header(int64_t version, uint32_t count) {
   return Csi::Cluster::EncodeProtectedListHeader(version, count);
}

ProtectedListBlock Slot(const std::string& path, Optional<int64_t> mem = {}) {
   return Csi::Cluster::EncodeProtectedListSlot(ProtectedListEntry{mem, {}, {}, {}, path});
}

struct ProtectedListTest : ::testing::Test {
   void SetUp() override { Csi::Cluster::SetClusterFileIO(fileIO.Get()); }
   void TearDown() override { Csi::Cluster::SetClusterFileIO(nullptr); }

   void WriteList(const std::vector<ProtectedListBlock>& blocks, const std::string& tail = "") {
      std::string content;
      for (const ProtectedListBlock& block : blocks) {
         content += Bytes(block);
      }
      KelTest::WriteFile(listPath, content + tail);
   }

   // Opens the list as the acquisition does and reads it into a new image.
   Ref<ClusterDatastore::ProtectedListInfo> Read(int& result, int& error) {
      Ref<ClusterFileIO::File> file;
      EXPECT_EQ(fileIO->OpenFile(listPath, kLockFlags, 0, file), 0);
      Ref<ClusterDatastore::ProtectedListInfo> image(
          new ClusterDatastore::ProtectedListInfo(listPath, file.Get()));
      datastore->ReadProtectedListFile(*image, result, error);
      return image;
   }

   // Reads the list and makes it the datastore's image, as a successful acquisition does.
   Ref<ClusterDatastore::ProtectedListInfo> Acquire() {
      int result = -1;
      int error = -1;
      Ref<ClusterDatastore::ProtectedListInfo> image = Read(result, error);
      EXPECT_EQ(result, 0);
      datastore->SetProtectedListInfo(image.Get());
      return image;
   }

   void Release() { datastore->SetProtectedListInfo(nullptr); }

   std::string BlockOfFile(size_t index) {
      return KelTest::ReadFile(listPath).substr(index * 1024, 1024);
   }

   KelTest::ScratchDirectory scratch;
   FaultyFilePlatform platform;
   Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
   KelClusterTest::FakeDatastoreOwner owner;
   Ref<ClusterDatastore> datastore{new ClusterDatastore(owner, scratch.Path(), 1, "")};
   const std::string listPath = scratch / "protectedlist";
};

TEST_F(ProtectedListTest, NewFileIsOneHeaderBlock) {
   ASSERT_EQ(datastore->CreateProtectedListFile(listPath), 0);
   const std::string expected = std::string("\x49\x19\xfd\xba\x14\0\0\0", 8) +
                                std::string(8, '\0') + std::string("\x5d\x19\xfd\xba", 4) +
                                std::string(1004, '\0');
   EXPECT_EQ(KelTest::ReadFile(listPath), expected);
   EXPECT_EQ(KelTest::ReadFile(listPath + "_"), "") << "the temporary name is gone";
   ProtectedListBlock unsealed = Header(0, 0);
   std::fill_n(unsealed.begin() + 16, 4, 0);
   EXPECT_EQ(Csi::Cluster::ProtectedListChecksum(unsealed.data(), 24), 0xBAFD195Du);

   struct stat status;
   ASSERT_EQ(stat(listPath.c_str(), &status), 0);
   const mode_t mask = umask(0);
   umask(mask);
   EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
}

TEST_F(ProtectedListTest, FailedCreationLeavesNoFileBehind) {
   struct Case {
      const char* what;
      FaultyFilePlatform::Call call;
      int error;
      const char* logged;
   };
   const Case cases[] = {
       {"open", FaultyFilePlatform::kOpen, EACCES, "Creation of protected list file "},
       {"header seek", FaultyFilePlatform::kLseek, EIO, "Error writing header to file: "},
       {"header write", FaultyFilePlatform::kWrite, ENOSPC, "Error writing header to file: "},
       {"close", FaultyFilePlatform::kClose, EIO, nullptr},
       {"rename", FaultyFilePlatform::kRename, EXDEV, "Rename of file "},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      KelTest::DefaultLogCapture log;
      platform.Fail(c.call, c.error, 1);
      EXPECT_EQ(datastore->CreateProtectedListFile(listPath), c.error);
      if (c.logged != nullptr) {
         EXPECT_EQ(log.Count(c.logged), 1);
      }
      struct stat status;
      EXPECT_NE(stat(listPath.c_str(), &status), 0);
      EXPECT_NE(stat((listPath + "_").c_str(), &status), 0);
      platform.Heal();
      // Nothing stays open: the next attempt succeeds.
      Ref<ClusterFileIO::File> file;
      ASSERT_EQ(fileIO->OpenFile(listPath + "_", kLockFlags, 0, file), ENOENT);
   }
   EXPECT_EQ(datastore->CreateProtectedListFile(listPath), 0);
}

TEST_F(ProtectedListTest, FullFileSystemFailsTheCreationWithoutAFile) {
   const std::string why = KelClusterTest::WhyNoPrivateMounts();
   if (!why.empty()) {
      GTEST_SKIP() << why;
   }
   // A tmpfs of one page, filled up: the header write meets a real ENOSPC.
   const KelTest::ChildResult child = KelTest::RunInChild([&] {
      KelClusterTest::EnterPrivateMountNamespace();
      KelClusterTest::MountTmpfs(scratch.Path(), 4096);
      KelTest::WriteFile(scratch / "filler", std::string(4096, 'x'));
      Ref<ClusterFileIO> realIO(new ClusterFileIO());
      Csi::Cluster::SetClusterFileIO(realIO.Get());
      KelTest::Report("created", std::to_string(datastore->CreateProtectedListFile(listPath)));
      struct stat status;
      KelTest::Report("listed", stat(listPath.c_str(), &status) == 0 ? "yes" : "no");
      KelTest::Report("temporary", stat((listPath + "_").c_str(), &status) == 0 ? "yes" : "no");
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_NE(child.output.find("created=" + std::to_string(ENOSPC) + "\n"), std::string::npos)
       << child.output;
   EXPECT_NE(child.output.find("listed=no\n"), std::string::npos) << child.output;
   EXPECT_NE(child.output.find("temporary=no\n"), std::string::npos) << child.output;
}

TEST_F(ProtectedListTest, ReaderRefusesBadHeadersAndSizes) {
   ProtectedListBlock badMagic = Header(3, 0);
   badMagic[0] = 0x48;
   ProtectedListBlock oldFormat = Header(3, 0);
   oldFormat[4] = 19;
   ProtectedListBlock badSum = Header(3, 0);
   badSum[8] = 4;
   struct Case {
      const char* what;
      std::vector<ProtectedListBlock> blocks;
      std::string tail;
      int result;
      const char* logged;
   };
   const Case cases[] = {
       {"checksum", {badSum}, "", 1, "Check sum mismatch for protected list file header"},
       {"magic", {Resealed(badMagic, 24, 16)}, "", 1, "Bad magic number in protected list file"},
       {"format", {Resealed(oldFormat, 24, 16)}, "", 2, "Bad version number (19 != 20)"},
       {"half block",
        {Header(3, 1), Slot("/ds/a.cfg")},
        std::string(512, '\0'),
        1,
        "wrong size: actual=2560, expected=2048)"},
       {"missing slot",
        {Header(3, 2), Slot("/ds/a.cfg")},
        "",
        1,
        "wrong size: actual=2048, expected=3072)"},
       {"short header", {}, std::string(1000, '\0'), 3, "Short read of header"},
       {"empty", {}, "", 3, "Short read of header"},
       {"uncounted blocks",
        {Header(3, 1), Slot("/ds/a.cfg"), Slot("/ds/b.cfg")},
        "",
        0,
        "Read list format from"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      KelTest::DefaultLogCapture log;
      WriteList(c.blocks, c.tail);
      int result = -1;
      int error = -1;
      Ref<ClusterDatastore::ProtectedListInfo> image = Read(result, error);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(error, 0);
      EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
      EXPECT_EQ(image->pathMap.size(), c.result == 0 ? 1u : 0u);
   }
}

TEST_F(ProtectedListTest, ReaderReportsIoErrors) {
   WriteList({Header(3, 1), Slot("/ds/a.cfg")});
   struct Case {
      const char* what;
      FaultyFilePlatform::Call call;
      int skip;
      const char* logged;
   };
   const Case cases[] = {
       {"stat", FaultyFilePlatform::kFstat, 0, "stat failed with "},
       {"header", FaultyFilePlatform::kRead, 0, "Error reading header from protected list file"},
       {"entry", FaultyFilePlatform::kRead, 1, "Error reading entry 0 for protected list file"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      KelTest::DefaultLogCapture log;
      platform.Fail(c.call, EIO, 1, c.skip);
      int result = -1;
      int error = -1;
      Read(result, error);
      EXPECT_EQ(result, 3);
      EXPECT_EQ(error, EIO);
      EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
      platform.Heal();
   }
}

TEST_F(ProtectedListTest, BadSlotsAreFreedInPlaceAndTheRestIsRead) {
   ProtectedListBlock badSum = Slot("/ds/sum.cfg");
   badSum[20] ^= 1;
   ProtectedListBlock longPath = Slot("/ds/long.cfg");
   longPath[64] = 0x01; // path length 513
   longPath[65] = 0x02;
   ProtectedListBlock badMagic = Slot("/ds/magic.cfg");
   badMagic[3] = 0;
   ProtectedListBlock badSize = Slot("/ds/size.cfg");
   badSize[4] = 0x45;
   const ProtectedListBlock duplicate = Slot("/ds/a.cfg", 7);
   WriteList({Header(42, 8), Slot("/ds/a.cfg", 1024), badSum, Slot("/ds/b.cfg"),
              Resealed(longPath, 580, 12), Resealed(badMagic, 580, 12), Resealed(badSize, 580, 12),
              Csi::Cluster::EncodeFreeProtectedListSlot(), duplicate});
   KelTest::DefaultLogCapture log;
   int result = -1;
   int error = -1;
   Ref<ClusterDatastore::ProtectedListInfo> image = Read(result, error);
   EXPECT_EQ(result, 0);
   EXPECT_EQ(error, 0);
   ASSERT_EQ(image->slots.size(), 8u);
   EXPECT_EQ(image->onDiskVersion, 42);
   EXPECT_EQ(image->pathMap,
             (std::unordered_map<std::string, uint32_t>{{"/ds/a.cfg", 0}, {"/ds/b.cfg", 2}}));
   for (uint32_t i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(static_cast<bool>(image->slots[i]), i == 0 || i == 2);
   }
   EXPECT_EQ(image->slots[0]->version, 42) << "a slot read takes the file's version";
   EXPECT_EQ(image->slots[0]->memReservation, Optional<int64_t>(1024));

   const std::string freed = Bytes(Csi::Cluster::EncodeFreeProtectedListSlot());
   for (size_t bad : {2u, 4u, 5u, 6u}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(BlockOfFile(bad), freed);
      EXPECT_EQ(log.Count("badEntry true for index " + std::to_string(bad - 1)), 1);
   }
   EXPECT_EQ(log.Count("badEntry true"), 4);
   EXPECT_EQ(log.Count("Corrupted protected list entry 1 - checksum mismatch"), 1);
   EXPECT_EQ(log.Count("Invalid path length in protected list record"), 1);
   EXPECT_EQ(log.Count("Bad magic number in protected list entry 4"), 1);
   EXPECT_EQ(log.Count("protected list entry 5 is of wrong size (581 != 580)"), 1);
   EXPECT_EQ(log.Count("recordValid false for index 6"), 1);
   EXPECT_EQ(log.Count("Duplicate VM /ds/a.cfg in protected list file"), 1);
   EXPECT_EQ(BlockOfFile(8), Bytes(duplicate)) << "a duplicate is left alone";
   EXPECT_EQ(BlockOfFile(3), Bytes(Slot("/ds/b.cfg")));

   // Read again, everything left is sound.
   image = nullptr;
   log.Clear();
   image = Read(result, error);
   EXPECT_EQ(result, 0);
   EXPECT_EQ(log.Count("badEntry true"), 0);
}

TEST_F(ProtectedListTest, FailedFreeingEndsTheRead) {
   ProtectedListBlock badSum = Slot("/ds/sum.cfg");
   badSum[20] ^= 1;
   WriteList({Header(1, 2), badSum, Slot("/ds/b.cfg")});
   platform.Fail(FaultyFilePlatform::kWrite, EROFS, 1);
   KelTest::DefaultLogCapture log;
   int result = -1;
   int error = -1;
   Ref<ClusterDatastore::ProtectedListInfo> image = Read(result, error);
   EXPECT_EQ(result, 3);
   EXPECT_EQ(error, EROFS);
   EXPECT_EQ(log.Count("Failed to write protectedList file for datastore " + scratch.Path()), 1);
   EXPECT_TRUE(image->pathMap.empty());
}

TEST_F(ProtectedListTest, SlotBytesAndRoundTrip) {
   ASSERT_EQ(datastore->CreateProtectedListFile(listPath), 0);
   Ref<ClusterDatastore::ProtectedListInfo> image = Acquire();
   const Ref<ClusterDatastore::VmProtectionState> state(new ClusterDatastore::VmProtectionState(
       7, int64_t(0x0102030405060708), {}, int64_t(-2), int64_t(0)));
   image->slots.push_back(state);
   EXPECT_EQ(datastore->WriteProtect("/ds/vm/vm.cfg", *state, 0), 0);
   // Each optional is its set byte, three bytes of padding and the value; the checksum (bytes
   // 12-15) is checked by the reader below.
   const std::string expected =
       LE(0xBAFD1949, 4) + LE(580, 4) + std::string("\x01\0\0\0", 4) + LE(0, 4) +
       std::string("\x01\0\0\0", 4) + LE(0x0102030405060708, 8) + std::string(12, '\0') +
       std::string("\x01\0\0\0", 4) + LE(uint64_t(-2), 8) + std::string("\x01\0\0\0", 4) +
       LE(0, 8) + LE(13, 4) + "/ds/vm/vm.cfg" + std::string(1024 - 68 - 13, '\0');
   const std::string written = BlockOfFile(1);
   EXPECT_EQ(written.substr(0, 12), expected.substr(0, 12));
   EXPECT_EQ(written.substr(16), expected.substr(16));
   EXPECT_EQ(datastore->UpdateOnDiskVersion(7), 0);

   const std::string longest(512, 'p');
   const Ref<ClusterDatastore::VmProtectionState> unset(
       new ClusterDatastore::VmProtectionState(7, {}, int64_t(-1), {}, int64_t(5)));
   image->slots.push_back(unset);
   EXPECT_EQ(datastore->WriteProtect(longest, *unset, 1), 0);
   EXPECT_EQ(datastore->UpdateOnDiskVersion(8), 0);
   Release();
   image = nullptr;

   image = Acquire();
   ASSERT_EQ(image->slots.size(), 2u);
   EXPECT_EQ(image->onDiskVersion, 8);
   const ClusterDatastore::VmProtectionState& first =
       *image->slots.at(image->pathMap.at("/ds/vm/vm.cfg"));
   EXPECT_EQ(first.memReservation, state->memReservation);
   EXPECT_FALSE(first.cpuReservation.IsSet());
   EXPECT_EQ(first.staticMemOverhead, state->staticMemOverhead);
   EXPECT_EQ(first.GlintCacheReservation, Optional<int64_t>(0)) << "a set zero stays set";
   const ClusterDatastore::VmProtectionState& second = *image->slots.at(image->pathMap.at(longest));
   EXPECT_FALSE(second.memReservation.IsSet());
   EXPECT_EQ(second.cpuReservation, Optional<int64_t>(-1));
   EXPECT_FALSE(second.staticMemOverhead.IsSet());
   EXPECT_EQ(second.GlintCacheReservation, Optional<int64_t>(5));
   Release();
}

TEST_F(ProtectedListTest, HeaderIsWrittenOnANewVersionOrAGrownTable) {
   WriteList({Header(5, 1), Slot("/ds/a.cfg")});
   Ref<ClusterDatastore::ProtectedListInfo> image = Acquire();
   const std::string header = BlockOfFile(0);

   // Same version, same table: nothing is written.
   const int writes = platform.Count(FaultyFilePlatform::kWrite);
   EXPECT_EQ(datastore->UpdateOnDiskVersion(5), 0);
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kWrite), writes);
   EXPECT_EQ(BlockOfFile(0), header);

   // A VM appended at the version on disk: the header must count its slot.
   const Ref<ClusterDatastore::VmProtectionState> state(
       new ClusterDatastore::VmProtectionState(5, int64_t(64), {}, {}, {}));
   image->slots.push_back(state);
   EXPECT_EQ(datastore->WriteProtect("/ds/b.cfg", *state, 1), 0);
   EXPECT_EQ(datastore->UpdateOnDiskVersion(5), 0);
   EXPECT_EQ(BlockOfFile(0), Bytes(Header(5, 2)));
   EXPECT_EQ(datastore->UpdateOnDiskVersion(5), 0);
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kWrite), writes + 2);

   // A new version alone rewrites it too.
   EXPECT_EQ(datastore->UpdateOnDiskVersion(6), 0);
   EXPECT_EQ(BlockOfFile(0), Bytes(Header(6, 2)));
   Release();
   image = nullptr;

   image = Acquire();
   EXPECT_EQ(image->pathMap.count("/ds/b.cfg"), 1u) << "the appended slot survives a re-read";
   EXPECT_EQ(image->slots.at(1)->memReservation, Optional<int64_t>(64));
   Release();
}

TEST_F(ProtectedListTest, FailedWritesAreLoggedAndAFailedHeaderReleases) {
   WriteList({Header(5, 0)});
   Ref<ClusterDatastore::ProtectedListInfo> image = Acquire();
   const Ref<ClusterDatastore::VmProtectionState> state(
       new ClusterDatastore::VmProtectionState(5, {}, {}, {}, {}));
   KelTest::DefaultLogCapture log;

   platform.Fail(FaultyFilePlatform::kLseek, EINVAL, 1);
   EXPECT_EQ(datastore->WriteProtect("/ds/a.cfg", *state, 1), EINVAL);
   EXPECT_EQ(log.Count("Failed to seek to 2048 on protectedList file @ " + scratch.Path() + ": " +
                       Pelion::System::GetErrorText(EINVAL)),
             1);
   platform.Fail(FaultyFilePlatform::kWrite, ENOSPC, 1);
   EXPECT_EQ(datastore->ClearProtectedListSlot(*image->file, 0), ENOSPC);
   EXPECT_EQ(log.Count("Failed to write protectedList file for datastore " + scratch.Path()), 1);
   EXPECT_FALSE(log.Contains("protected; index"));
   EXPECT_FALSE(datastore->IsReleasePending());

   platform.Fail(FaultyFilePlatform::kWrite, EIO, 1);
   EXPECT_EQ(datastore->UpdateOnDiskVersion(6), EIO);
   EXPECT_TRUE(datastore->IsReleasePending());
   EXPECT_EQ(log.Count("[ClusterDatastore::UpdateOnDiskVersion] Failed to write header for "
                       "datastore " +
                       scratch.Path() + " - releasing datastore"),
             1);
   Release();
}

} // namespace
