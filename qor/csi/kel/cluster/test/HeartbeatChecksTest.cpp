// The master's datastore heartbeat checks of slaves on the manual clock, over the heartbeat
// files and power-on lists of a scratch datastore.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "ostra/Registration.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"
#include "qor/csi/kel/cluster/test/FakeSlaveRecords.h"
#include "qor/csi/kel/cluster/test/FileHolderChild.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unordered_set>

namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterFileIO;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;

struct HeartbeatChecksTest : ::testing::Test {
   void SetUp() override {
      Ostra::InitTypes();
      Csi::Cluster::SetClusterFileIO(fileIO.Get());
      directory = Csi::Cluster::GetClusterDirPath(scratch.Path(), owner.faultDomainId);
      ASSERT_EQ(mkdir((scratch.Path() + "/.Ambrine-HA").c_str(), 0700), 0);
      ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
      datastore->SetMountedLocally(true, true);
   }
   void TearDown() override {
      owner.RunPosted();
      Csi::Cluster::SetClusterFileIO(nullptr);
   }

   // The slave's heartbeat file with that modification time in seconds.
   void Beat(time_t seconds) {
      const std::string file = directory + "/host-remote-hb";
      KelTest::WriteFile(file, "12345678");
      const timespec times[2] = {{seconds, 0}, {seconds, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
   }
   // One check pass, the check interval after the last.
   int Pass() {
      clock.Advance(10 * kSecond);
      datastore->CheckSlaveHeartbeats(clock.Now());
      return owner.RunPosted();
   }

   KelTest::ScratchDirectory scratch;
   std::string directory;
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   Ref<ClusterFileIO> fileIO{new ClusterFileIO()};
   KelClusterTest::FakeDatastoreOwner owner;
   KelClusterTest::IdleSlaveOwner slaveOwner;
   Ref<KelClusterTest::RecordingConnection> connection{new KelClusterTest::RecordingConnection()};
   Ref<Csi::Cluster::ClusterSlave> slave{
       KelClusterTest::MakeSlave(slaveOwner, "host-remote", connection.Get())};
   Ref<ClusterDatastore> datastore{
       new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeNfs, "")};
};

TEST_F(HeartbeatChecksTest, BaseLineThenLifeAndAVanishedFileIsNoHeartbeat) {
   KelTest::DefaultLogCapture log;
   const std::string alive = "[ClusterDatastore::UpdateSlaveHeartbeats] (NFS) host-remote @ "
                             "host-remote is ALIVE";
   EXPECT_EQ(datastore->StartHBDatastoreChecking(*slave), 1u);
   Beat(1000);
   EXPECT_EQ(Pass(), 1);
   EXPECT_EQ(log.Count(alive), 0) << "the first reading is a base line";
   datastore->CheckSlaveHeartbeats(clock.Now() + 9 * kSecond);
   EXPECT_EQ(owner.PostedCount(), 0u) << "within the check interval";

   Pass();
   EXPECT_EQ(log.Count(alive), 0) << "unchanged";
   Beat(1001);
   Pass();
   EXPECT_EQ(log.Count(alive), 1);

   // A removed file reads as no heartbeat; the value before it stays the base line.
   ASSERT_EQ(unlink((directory + "/host-remote-hb").c_str()), 0);
   Pass();
   Beat(1001);
   Pass();
   EXPECT_EQ(log.Count(alive), 1);
   Beat(1002);
   Pass();
   EXPECT_EQ(log.Count(alive), 2);

   EXPECT_EQ(datastore->StopHBDatastoreChecking(*slave), 0u);
   Beat(1003);
   Pass();
   EXPECT_EQ(log.Count(alive), 2);
}

TEST_F(HeartbeatChecksTest, KessaTakesNoPart) {
   Ref<ClusterDatastore> kessa(
       new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeKessa, ""));
   EXPECT_EQ(kessa->StartHBDatastoreChecking(*slave), 0u);
}

TEST_F(HeartbeatChecksTest, PowerOnListReading) {
   const std::string file = directory + "/host-remote-poweron";
   struct Case {
      const char* what;
      const char* content;
      bool sameTime;
      bool held;
      int status;
      std::unordered_set<std::string> vms;
   };
   const Case cases[] = {
       {"missing", nullptr, false, false, 2, {}},
       {"read, a path with blanks intact",
        "7\n1\n2\n15 /ds/my vm/a.cfg\n8 /ds/b.vm\n",
        false,
        false,
        0,
        {"/ds/my vm/a.cfg", "/ds/b.vm"}},
       {"no VM", "7\n0\n0\n", false, false, 0, {}},
       {"unchanged since the last reading", "7\n0\n0\n", true, false, 1, {}},
       {"held by its writer", "7\n0\n0\n", false, true, 2, {}},
       {"a path cut short", "7\n0\n1\n40 /ds/x\n", false, false, 2, {}},
       {"not a list", "seven\n", false, false, 2, {}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      unlink(file.c_str());
      std::unique_ptr<KelClusterTest::FileHolderChild> writer;
      uint64_t lastModTime = 0;
      if (c.content != nullptr) {
         KelTest::WriteFile(file, c.content);
         struct stat status;
         ASSERT_EQ(stat(file.c_str(), &status), 0);
         lastModTime = c.sameTime ? static_cast<uint64_t>(status.st_mtime) : 0;
         if (c.held) {
            writer.reset(new KelClusterTest::FileHolderChild(
                file, Csi::Cluster::kExclusiveOpenFlag | O_RDWR));
            ASSERT_EQ(writer->OpenResult(), 0);
         }
      }
      ClusterDatastore::PowerOnList list;
      int status = -1;
      int error = -1;
      ClusterDatastore::CheckPowerOnList(directory, "host-remote", lastModTime, list, status,
                                         error);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(error, 0);
      if (c.status == 0) {
         EXPECT_EQ(list.version, 7u);
         EXPECT_EQ(list.vms, c.vms);
      }
   }
}

} // namespace
