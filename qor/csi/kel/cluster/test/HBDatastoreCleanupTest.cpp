// The stale-file clean-up of heartbeat datastores over a scratch agent directory; a host that
// is still alive holds its heartbeat file from a forked child.
#include "qor/csi/kel/cluster/HBDatastore.h"

#include "ostra/Array.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/kel/cluster/test/FileHolderChild.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::HBDatastore;
using KelClusterTest::FaultyFilePlatform;
using Pelion::Ref;

constexpr const char* kDomain = "cluster-a1";

// Sorted, because readdir promises no order and the tests compare whole lists. Names with a
// leading dot are left out, and a directory that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& directory) {
   std::vector<std::string> names;
   DIR* dir = opendir(directory.c_str());
   while (dir != nullptr) {
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
         closedir(dir);
         break;
      }
      if (entry->d_name[0] != '.') {
         names.emplace_back(entry->d_name);
      }
   }
   std::sort(names.begin(), names.end());
   return names;
}

struct HBDatastoreCleanupTest : ::testing::Test {
   void SetUp() override {
      Ostra::InitTypes();
      // The code under test reaches its file layer through this global, so calls told to fail in
      // platform fail there too. TearDown clears it before the fixture's objects go.
      Csi::Cluster::SetClusterFileIO(fileIO.Get());
   }
   void TearDown() override { Csi::Cluster::SetClusterFileIO(nullptr); }

   // The agent directory with each name written in it.
   std::string Populate(const std::vector<std::string>& names) {
      // mkdir makes one level at a time, so the parent comes first. Both must be new, which allows
      // one call for each scratch directory.
      const std::string directory = Csi::Cluster::GetClusterDirPath(scratch.Path(), kDomain);
      EXPECT_EQ(mkdir((scratch.Path() + "/.Ambrine-HA").c_str(), 0700), 0);
      EXPECT_EQ(mkdir(directory.c_str(), 0700), 0);
      for (const std::string& name : names) {
         KelTest::WriteFile(directory + "/" + name, "x");
      }
      return directory;
   }
   Ref<Csi::HostList> ListNaming(const std::string& hostId, const std::string& datastore) {
      Ref<Csi::HostInfo> host(new Csi::HostInfo());
      host->SetHostId(hostId);
      host->GetHeartbeatDatastore()->GetElements() = {datastore};
      Ref<Csi::HostList> list(new Csi::HostList());
      list->GetHost()->Append(host.Get());
      return list;
   }

   // fileIO is constructed over platform, so platform has to be declared before it and outlives
   // it.
   KelTest::ScratchDirectory scratch;
   FaultyFilePlatform platform;
   Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
};

TEST_F(HBDatastoreCleanupTest, StaleHostsLoseTheirFilesLiveOnesKeepThem) {
   // Only member is in the host list. gone has both files, lonely just a power-on list, and alive
   // is unlisted but running. The last three names belong to no host: "-hb" has nothing before its
   // suffix and the other two have no such suffix.
   const std::string directory =
       Populate({"member-hb", "member-poweron", "gone-hb", "gone-poweron", "lonely-poweron",
                 "alive-hb", "alive-poweron", "-hb", "protectedlist", "notes.txt"});
   // The exclusive hold on alive-hb is the one sign that this host lives. It has to protect
   // alive-poweron as well, which nobody holds.
   KelClusterTest::FileHolderChild alive(directory + "/alive-hb",
                                         Csi::Cluster::kExclusiveOpenFlag | O_RDWR);
   ASSERT_EQ(alive.OpenResult(), 0);
   KelTest::DefaultLogCapture log;
   HBDatastore::CleanupStaleFiles(*ListNaming("member", scratch.Path()), kDomain);
   EXPECT_EQ(Names(directory),
             (std::vector<std::string>{"-hb", "alive-hb", "alive-poweron", "member-hb",
                                       "member-poweron", "notes.txt", "protectedlist"}));
   // gone loses two files but is reported once.
   EXPECT_EQ(log.Count("[CleanupDir] host gone not in host list"), 1) << "once per host";
   EXPECT_EQ(log.Count("[CleanupDir] host lonely not in host list"), 1);
}

TEST_F(HBDatastoreCleanupTest, FailuresStopTheDatastoreAndCreateNothing) {
   {
      SCOPED_TRACE("no agent directory");
      KelTest::DefaultLogCapture log;
      HBDatastore::CleanupDir(scratch.Path(), kDomain, {"member"});
      EXPECT_TRUE(Names(scratch.Path()).empty());
      EXPECT_EQ(log.Count("[CleanupDir] Access of " + scratch.Path() + " failed with error"), 1);
   }
   const std::string directory = Populate({"a-hb", "b-hb"});
   {
      SCOPED_TRACE("listing fails");
      KelTest::DefaultLogCapture log;
      // Fails a single listing. With no names to go by, neither file may be removed, although the
      // empty host list makes both stale.
      platform.Fail(FaultyFilePlatform::kListDirectory, EIO, 1);
      HBDatastore::CleanupDir(scratch.Path(), kDomain, {});
      EXPECT_EQ(Names(directory).size(), 2u);
      EXPECT_EQ(log.Count("[CleanupDir] Failed to open " + directory + " with error"), 1);
   }
   {
      SCOPED_TRACE("a removal fails");
      // Just the first unlink fails; a second one would succeed. Both files being left therefore
      // shows that the clean-up gave up after the first failure, whichever host the listing gave
      // first.
      platform.Fail(FaultyFilePlatform::kUnlink, EACCES, 1);
      HBDatastore::CleanupDir(scratch.Path(), kDomain, {});
      EXPECT_EQ(Names(directory).size(), 2u) << "the first host's failure spares the second";
   }
}

} // namespace
