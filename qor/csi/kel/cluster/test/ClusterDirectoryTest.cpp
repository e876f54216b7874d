// The agent's directory on a datastore: names, creation and the cache.
#include "qor/csi/kel/cluster/ClusterDirectory.h"

#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::CreateClusterDirectory;
using KelClusterTest::FaultyFilePlatform;

TEST(ClusterDirectory, NamesTheAgentDirectoryAndItsFiles) {
   const std::string directory = Csi::Cluster::GetClusterDirPath("/orfs/volumes/ds1", "cluster-a1");
   EXPECT_EQ(directory, "/orfs/volumes/ds1/.Ambrine-HA/KEL-cluster-a1");
   EXPECT_EQ(Csi::Cluster::GetHeartbeatFilePath(directory, "host-12"), directory + "/host-12-hb");
   EXPECT_EQ(Csi::Cluster::GetPowerOnListFilePath(directory, "host-12"),
             directory + "/host-12-poweron");
}

struct ClusterDirectoryTest : ::testing::Test {
   KelTest::ScratchDirectory datastore;
   FaultyFilePlatform platform;
   Pelion::Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
   const std::string directory = datastore / ".Ambrine-HA/KEL-c1";
};

mode_t ModeOf(const std::string& path) {
   struct stat status;
   return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(ClusterDirectoryTest, CreatesBothLevelsPrivateAndCachesThem) {
   std::string cached;
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", false, cached), ENOENT);
   EXPECT_EQ(cached, "");
   EXPECT_EQ(ModeOf(datastore / ".Ambrine-HA"), 0u);

   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", true, cached), 0);
   EXPECT_EQ(cached, directory);
   EXPECT_EQ(ModeOf(datastore / ".Ambrine-HA"), 0700u);
   EXPECT_EQ(ModeOf(directory), 0700u);

   const int stats = platform.Count(FaultyFilePlatform::kStat);
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", false, cached), 0);
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kStat), stats) << "the cache answers";

   // Another cluster shares the parent; a directory that is there is taken without create.
   std::string other;
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c2", true, other), 0);
   EXPECT_EQ(ModeOf(datastore / ".Ambrine-HA/KEL-c2"), 0700u);
   std::string fresh;
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", false, fresh), 0);
   EXPECT_EQ(fresh, directory);
}

TEST_F(ClusterDirectoryTest, FailuresAreLoggedReturnedAndNotCached) {
   KelTest::DefaultLogCapture log;
   std::string cached;
   platform.Fail(FaultyFilePlatform::kMkdir, EROFS, 1, 1);
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", true, cached), EROFS);
   EXPECT_EQ(log.Count("mkdir(" + directory + ") failed with "), 1);
   EXPECT_EQ(cached, "");

   platform.Fail(FaultyFilePlatform::kStat, EACCES, 1);
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", true, cached), EACCES);
   EXPECT_EQ(log.Count("stat(" + directory + ") failed with "), 1);
   EXPECT_EQ(cached, "");

   // The next attempt looks again and finds the parent made by the first one.
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", true, cached), 0);
   EXPECT_EQ(cached, directory);
   EXPECT_EQ(ModeOf(directory), 0700u);
}

} // namespace
