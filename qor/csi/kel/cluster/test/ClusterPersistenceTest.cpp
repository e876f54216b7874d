// The files of the cluster objects: their exact bytes (zlib as the oracle) and mode, only the
// newest store per object, a failed fsync that keeps the old file, and reading them back.
#include "qor/csi/kel/cluster/ClusterPersistence.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/test/FakePersistenceOwner.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace {

using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::ClusterPersistence;
using Csi::Cluster::KELData;
using KelClusterTest::FaultyFilePlatform;
using Pelion::Ref;

// What the cluster manager's compression step makes of a text.
Ref<KELData> Compressed(const std::string& text) {
   uLongf length = compressBound(uLong(text.size()));
   std::vector<Bytef> out(length);
   EXPECT_EQ(compress(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
                      uLong(text.size())),
             Z_OK);
   return Ref<KELData>(new KELData(out.data(), uint32_t(length), true, uint32_t(text.size())));
}

Ref<KELData> Raw(const std::string& text) {
   return Ref<KELData>(new KELData(text.data(), uint32_t(text.size()), false, 0));
}

std::string Inflated(const std::string& stream, uint32_t length) {
   std::string out(length, '\0');
   uLongf got = length;
   if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got,
                  reinterpret_cast<const Bytef*>(stream.data()), uLong(stream.size())) != Z_OK) {
      return "<not a zlib stream>";
   }
   out.resize(got);
   return out;
}

struct ClusterPersistenceTest : ::testing::Test {
   void SetUp() override {
      owner.directory = scratch.Path();
      Csi::Cluster::SetClusterFileIO(fileIO.Get());
   }
   void TearDown() override { Csi::Cluster::SetClusterFileIO(nullptr); }

   std::string PathOf(const std::string& name) { return scratch / name; }
   static std::string Content(const std::string& path) {
      std::ifstream file(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(file), {});
   }
   static bool Exists(const std::string& path) {
      struct stat status;
      return stat(path.c_str(), &status) == 0;
   }
   ClusterPersistence::StoreCallback Recorder() {
      return [this](uint32_t type, uint64_t version, int error) {
         stored.emplace_back(type, version, error);
      };
   }

   KelTest::ScratchDirectory scratch;
   FaultyFilePlatform platform;
   Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
   KelClusterTest::FakePersistenceOwner owner;
   Ref<ClusterPersistence> persistence{new ClusterPersistence(owner, 2)};
   std::vector<std::tuple<uint32_t, uint64_t, int>> stored;
};

TEST_F(ClusterPersistenceTest, EachObjectIsWrittenByteExactWithMode01600) {
   const std::string hostList = "host-7\n<hostList><host>host-7</host></hostList>";
   const std::string text = "<clusterConfig>" + std::string(3000, 'a') + "</clusterConfig>";
   struct Case {
      uint32_t type;
      const char* name;
      Ref<KELData> data;
   };
   const Case cases[] = {{ClusterPersistence::kHostList, "hostlist", Raw(hostList)},
                         {ClusterPersistence::kClusterConfig, "clusterconfig", Compressed(text)},
                         {ClusterPersistence::kVmMetadata, "vmmetadata", Compressed("vm")},
                         {ClusterPersistence::kKvStore, "kvstore", Compressed("")}};
   for (const Case& c : cases) {
      persistence->StoreData(c.type, c.name, 40 + c.type, c.data, Recorder());
   }
   ASSERT_EQ(owner.RunPosted(), 1);
   ASSERT_EQ(stored.size(), 4u);
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(stored[c.type], std::make_tuple(c.type, 40 + c.type, 0));
      const std::string bytes = Content(PathOf(c.name));
      struct stat status;
      ASSERT_EQ(stat(PathOf(c.name).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 01600u);
      EXPECT_FALSE(Exists(PathOf(c.name) + "_"));
      if (!c.data->IsCompressed()) {
         EXPECT_EQ(bytes, hostList);
         continue;
      }
      ASSERT_GE(bytes.size(), 4u);
      const uint32_t length =
          Csi::Cluster::LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()));
      EXPECT_EQ(length, c.data->GetUncompressedLength());
      EXPECT_EQ(bytes.size(), 4u + c.data->GetLength());
      const std::string original = c.type == ClusterPersistence::kClusterConfig ? text
                                   : c.type == ClusterPersistence::kVmMetadata  ? "vm"
                                                                                : "";
      EXPECT_EQ(Inflated(bytes.substr(4), length), original);
   }
}

TEST_F(ClusterPersistenceTest, OnlyTheNewestPendingStoreOfATypeIsWritten) {
   persistence->StoreData(1, "clusterconfig", 5, Compressed("old"), Recorder());
   persistence->StoreData(1, "clusterconfig", 6, Compressed("new"), Recorder());
   ASSERT_EQ(owner.posted.size(), 1u);
   EXPECT_EQ(owner.RunPosted(), 1);
   ASSERT_EQ(stored.size(), 1u);
   EXPECT_EQ(stored[0], std::make_tuple(1u, 6u, 0));
   EXPECT_EQ(Inflated(Content(PathOf("clusterconfig")).substr(4), 3), "new");
}

TEST_F(ClusterPersistenceTest, AStoreQueuedDuringAWriteIsWrittenInTheSameRun) {
   platform.During(FaultyFilePlatform::kFsync, [this] {
      persistence->StoreData(2, "vmmetadata", 9, Compressed("meta"), Recorder());
   });
   persistence->StoreData(1, "clusterconfig", 8, Compressed("config"), Recorder());
   EXPECT_EQ(owner.RunPosted(), 1);
   ASSERT_EQ(stored.size(), 2u);
   EXPECT_EQ(stored[0], std::make_tuple(1u, 8u, 0));
   EXPECT_EQ(stored[1], std::make_tuple(2u, 9u, 0));
   EXPECT_EQ(Inflated(Content(PathOf("vmmetadata")).substr(4), 4), "meta");
}

TEST_F(ClusterPersistenceTest, AFailedFsyncKeepsTheOldFileAndReportsItsErrno) {
   persistence->StoreData(1, "clusterconfig", 1, Compressed("first"), Recorder());
   owner.RunPosted();
   const std::string before = Content(PathOf("clusterconfig"));

   KelTest::DefaultLogCapture log;
   platform.Fail(FaultyFilePlatform::kFsync, EIO, 1);
   persistence->StoreData(1, "clusterconfig", 2, Compressed("second"), Recorder());
   ASSERT_EQ(owner.posted.size(), 1u);
   EXPECT_FALSE(owner.posted.front().retry);
   owner.RunPosted();
   ASSERT_EQ(stored.size(), 2u);
   EXPECT_EQ(stored[1], std::make_tuple(1u, 2u, EIO));
   EXPECT_EQ(Content(PathOf("clusterconfig")), before);
   EXPECT_TRUE(Exists(PathOf("clusterconfig") + "_"));
   EXPECT_EQ(log.Count("[ClusterPersistence::DoWriteDataToFile] fsync of " +
                       PathOf("clusterconfig_") + " failed: "),
             1);
   EXPECT_EQ(log.Count("[ClusterPersistence::DoWriteDataToFile] Error writing data"), 1);
   EXPECT_EQ(persistence->GetIOError(), uint32_t(EIO));

   // While the error stands, writes go to the retry queue; a success clears it.
   persistence->StoreData(1, "clusterconfig", 3, Compressed("third"), Recorder());
   ASSERT_EQ(owner.posted.size(), 1u);
   EXPECT_TRUE(owner.posted.front().retry);
   owner.RunPosted();
   EXPECT_EQ(stored[2], std::make_tuple(1u, 3u, 0));
   EXPECT_EQ(persistence->GetIOError(), 0u);
   EXPECT_FALSE(Exists(PathOf("clusterconfig") + "_"));
}

TEST_F(ClusterPersistenceTest, FailedWriteAndRenameAreReported) {
   struct Case {
      FaultyFilePlatform::Call call;
      int error;
      const char* line;
   };
   const Case cases[] = {
       {FaultyFilePlatform::kOpen, EACCES, nullptr},
       {FaultyFilePlatform::kWrite, ENOSPC, "Write to "},
       {FaultyFilePlatform::kRename, EXDEV, "Rename "},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.error);
      KelTest::DefaultLogCapture log;
      stored.clear();
      platform.Fail(c.call, c.error, 1);
      persistence->StoreData(3, "kvstore", 4, Compressed("kv"), Recorder());
      owner.RunPosted();
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(std::get<2>(stored[0]), c.error);
      EXPECT_FALSE(Exists(PathOf("kvstore")));
      if (c.line != nullptr) {
         EXPECT_EQ(log.Count(std::string("[ClusterPersistence::DoWriteDataToFile] ") + c.line), 1);
      }
      std::remove(PathOf("kvstore_").c_str());
   }
}

// A writer that throws ends with its work item: the next store queues a writer again, which
// writes the store that threw as well as its own.
TEST_F(ClusterPersistenceTest, AWriteOrCallbackThatThrowsStopsNoLaterStore) {
   struct Case {
      const char* name;
      bool throwInCallback;
   };
   const Case cases[] = {{"write throws", false}, {"callback throws", true}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      stored.clear();
      bool thrown = false;
      if (c.throwInCallback) {
         persistence->StoreData(1, "clusterconfig", 7, Compressed("config"),
                                [this, &thrown](uint32_t type, uint64_t version, int error) {
                                   stored.emplace_back(type, version, error);
                                   if (!thrown) {
                                      thrown = true;
                                      throw std::runtime_error("store listener failed");
                                   }
                                });
      } else {
         platform.During(FaultyFilePlatform::kWrite, [&thrown] {
            thrown = true;
            throw std::runtime_error("write failed");
         });
         persistence->StoreData(1, "clusterconfig", 7, Compressed("config"), Recorder());
      }
      EXPECT_THROW(owner.RunPosted(), std::runtime_error);
      EXPECT_TRUE(thrown);

      persistence->StoreData(2, "vmmetadata", 8, Compressed("meta"), Recorder());
      ASSERT_EQ(owner.posted.size(), 1u);
      EXPECT_EQ(owner.RunPosted(), 1);
      EXPECT_EQ(stored.back(), std::make_tuple(2u, 8u, 0));
      EXPECT_EQ(Inflated(Content(PathOf("clusterconfig")).substr(4), 6), "config");
      EXPECT_EQ(Inflated(Content(PathOf("vmmetadata")).substr(4), 4), "meta");
      std::remove(PathOf("clusterconfig").c_str());
      std::remove(PathOf("vmmetadata").c_str());
   }
}

TEST_F(ClusterPersistenceTest, ReadingFilesBack) {
   struct Case {
      const char* what;
      const char* content; // null: no file
      size_t size;
      bool compressed;
      bool found;
      std::string data;
      uint32_t uncompressedLength;
      const char* line;
   };
   const Case cases[] = {
       {"missing", nullptr, 0, true, false, "", 0, "Open of file "},
       {"empty", "", 0, true, false, "", 0, "Empty persistent store file "},
       {"three bytes compressed", "\x05\x00\x00", 3, true, false, "", 0, "Short Read of file "},
       {"four bytes compressed", "\x05\x00\x00\x00", 4, true, true, "", 5, nullptr},
       {"compressed", "\x07\x01\x00\x00zzz", 7, true, true, "zzz", 263, nullptr},
       {"raw", "host-7\nlist", 11, false, true, "host-7\nlist", 0, nullptr},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::remove(PathOf("object").c_str());
      if (c.content != nullptr) {
         std::ofstream(PathOf("object"), std::ios::binary)
             .write(c.content, std::streamsize(c.size));
      }
      KelTest::DefaultLogCapture log;
      bool found = !c.found;
      uint32_t error = 99;
      Ref<KELData> data;
      persistence->FetchDataSync("object", c.compressed, found, error, data);
      EXPECT_EQ(found, c.found);
      EXPECT_EQ(error, 0u);
      if (c.line != nullptr) {
         EXPECT_EQ(log.Count(std::string("[ClusterPersistence::DoFetchDataSync] ") + c.line), 1);
      }
      if (c.found) {
         ASSERT_TRUE(data);
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->GetData()), data->GetLength()),
                   c.data);
         EXPECT_EQ(data->IsCompressed(), c.compressed);
         EXPECT_EQ(data->GetUncompressedLength(), c.uncompressedLength);
      }
   }
}

TEST_F(ClusterPersistenceTest, AReadErrorIsReturnedAndRecorded) {
   std::ofstream(PathOf("object"), std::ios::binary) << "abcdefgh";
   platform.Fail(FaultyFilePlatform::kRead, EIO, 1);
   bool found = true;
   uint32_t error = 0;
   Ref<KELData> data;
   persistence->FetchDataSync("object", true, found, error, data);
   EXPECT_FALSE(found);
   EXPECT_EQ(error, uint32_t(EIO));
   EXPECT_EQ(persistence->GetIOError(), uint32_t(EIO));
}

TEST_F(ClusterPersistenceTest, TypeNames) {
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(ClusterPersistence::TypeToString(0), "hostlist");
   EXPECT_EQ(ClusterPersistence::TypeToString(1), "cluster-config");
   EXPECT_EQ(ClusterPersistence::TypeToString(2), "vm-metadata");
   EXPECT_EQ(ClusterPersistence::TypeToString(3), "kv-store");
   EXPECT_EQ(ClusterPersistence::TypeToString(4), "");
   EXPECT_EQ(log.Count("ClusterPersistence::TypeToString: Bad type 4"), 1);
}

TEST_F(ClusterPersistenceTest, DumpShowsPendingStores) {
   persistence->StoreData(1, "clusterconfig", 1, Compressed("x"), Recorder());
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   persistence->Dump(*writer, "  ");
   EXPECT_EQ(writer->GetString(), "  ClusterPersistence:\n"
                                  "     storeDataThreadRunning=true storeCount=1\n"
                                  "     Pending stores:\n"
                                  "           type=cluster-config name=clusterconfig\n"
                                  "     Pending fetches:\n");
   owner.RunPosted();
}

} // namespace
