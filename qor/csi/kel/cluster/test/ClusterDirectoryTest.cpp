// The agent's directory on a datastore: names, creation and the cache.
#include "qor/csi/kel/cluster/ClusterDirectory.h"

#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/kel/cluster/test/PrivateMounts.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::CreateClusterDirectory;
using KelClusterTest::FaultyFilePlatform;

// Checks how the agent's directory on a datastore is named, created and cached, and which errno
// each failure returns. The fixture tests run on a scratch directory through a file platform that
// counts calls and injects errors. The last test uses real mounts in a child process, which
// reports its results as text for the parent to compare. Throughout, the cache string passed in
// decides whether a call looks at the datastore, so tests pass an empty one when they want a real
// lookup.
TEST(ClusterDirectory, NamesTheAgentDirectoryAndItsFiles) {
   const std::string directory = Csi::Cluster::GetClusterDirPath("/orfs/volumes/ds1", "cluster-a1");
   EXPECT_EQ(directory, "/orfs/volumes/ds1/.Ambrine-HA/KEL-cluster-a1");
   EXPECT_EQ(Csi::Cluster::GetHeartbeatFilePath(directory, "host-12"), directory + "/host-12-hb");
   EXPECT_EQ(Csi::Cluster::GetPowerOnListFilePath(directory, "host-12"),
             directory + "/host-12-poweron");
}

// Members are built in the order declared: fileIO takes platform and directory is derived from
// datastore, so both must stay below what they use.
struct ClusterDirectoryTest : ::testing::Test {
   KelTest::ScratchDirectory datastore;
   FaultyFilePlatform platform;
   Pelion::Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
   const std::string directory = datastore / ".Ambrine-HA/KEL-c1";
};

// Gives the permission bits without the file type, or 0 when stat fails, so the tests read 0 as
// "not there".
mode_t ModeOf(const std::string& path) {
   struct stat status;
   return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(ClusterDirectoryTest, CreatesBothLevelsPrivateAndCachesThem) {
   std::string cached;
   // Without the create flag a missing directory is ENOENT, and the checks below show that neither
   // level was made and nothing was cached.
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", false, cached), ENOENT);
   EXPECT_EQ(cached, "");
   EXPECT_EQ(ModeOf(datastore / ".Ambrine-HA"), 0u);

   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", true, cached), 0);
   EXPECT_EQ(cached, directory);
   EXPECT_EQ(ModeOf(datastore / ".Ambrine-HA"), 0700u);
   EXPECT_EQ(ModeOf(directory), 0700u);

   // Taken after the creating call, so an unchanged count proves that the next call did not stat.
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
   // The fault hits the second mkdir: the expected log line names the inner directory, so the
   // parent has been made by then.
   platform.Fail(FaultyFilePlatform::kMkdir, EROFS, 1, 1);
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", true, cached), EROFS);
   EXPECT_EQ(log.Count("mkdir(" + directory + ") failed with "), 1);
   EXPECT_EQ(cached, "");

   // With create set, a stat error such as EACCES is still returned as it is; it is not taken for
   // a missing directory.
   platform.Fail(FaultyFilePlatform::kStat, EACCES, 1);
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", true, cached), EACCES);
   EXPECT_EQ(log.Count("stat(" + directory + ") failed with "), 1);
   EXPECT_EQ(cached, "");

   // The next attempt looks again and finds the parent made by the first one.
   EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), "c1", true, cached), 0);
   EXPECT_EQ(cached, directory);
   EXPECT_EQ(ModeOf(directory), 0700u);
}

TEST_F(ClusterDirectoryTest, IdsThatNameAnotherPlaceGiveNoPath) {
   // The last id needs its explicit length, because a plain literal would stop at the NUL and give
   // the valid id "a".
   const std::string kIds[] = {"", ".", "..", "a/b", "/", std::string("a\0b", 3)};
   for (const std::string& id : kIds) {
      SCOPED_TRACE(id);
      KelTest::DefaultLogCapture log;
      std::string cached;
      EXPECT_EQ(CreateClusterDirectory(*fileIO, datastore.Path(), id, true, cached), EINVAL);
      EXPECT_EQ(cached, "");
      EXPECT_EQ(log.Count("invalid fault domain id"), 1);
      EXPECT_EQ(Csi::Cluster::GetHeartbeatFilePath(directory, id), "");
      EXPECT_EQ(Csi::Cluster::GetPowerOnListFilePath(directory, id), "");
   }
   EXPECT_EQ(ModeOf(datastore / ".Ambrine-HA"), 0u) << "nothing made";
   // No stat at all means the ids are refused before the datastore is touched.
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kStat), 0);
}

// On real mounts, in a private mount namespace: a tmpfs datastore that is absent, read-only,
// then writable again, and two processes that create the directory at once.
TEST(ClusterDirectoryMounts, ErrnoOfEachAttemptAndRepair) {
   const std::string why = KelClusterTest::WhyNoPrivateMounts();
   if (!why.empty()) {
      GTEST_SKIP() << why;
   }
   KelTest::ScratchDirectory scratch;
   // Expectations that fail in a forked child would not reach the parent's test result, so the
   // child reports lines and the parent checks them.
   const KelTest::ChildResult child = KelTest::RunInChild([&] {
      KelClusterTest::EnterPrivateMountNamespace();
      const std::string ds = scratch / "ds1";
      mkdir(ds.c_str(), 0700);
      KelClusterTest::MountTmpfs(ds, 1 << 20);
      Pelion::Ref<ClusterFileIO> real(new ClusterFileIO());
      KelTest::DefaultLogCapture log;
      auto attempt = [&](const char* name, const std::string& path, const std::string& id,
                         bool create, std::string& cache, const std::string& line) {
         // The count before the call lets the check demand exactly one new log line, even if an
         // earlier attempt logged the same text. An empty line means that logging is not checked.
         const int before = line.empty() ? 0 : log.Count(line);
         const int result = CreateClusterDirectory(*real, path, id, create, cache);
         const bool logged = line.empty() || log.Count(line) == before + 1;
         // The suffix spoils the match on purpose: "absent=2 unlogged" does not contain the
         // expected "absent=2" followed by a newline.
         KelTest::Report(name, std::to_string(result) + (logged ? "" : " unlogged"));
      };
      // Shared by the attempts up to "repaired", so a failure that wrongly filled it would show in
      // a later result.
      std::string cache;
      attempt("missing", ds, "c1", false, cache, "");
      attempt("absent", scratch / "gone", "c1", true, cache,
              "mkdir(" + scratch / "gone" + "/.Ambrine-HA) failed with No such file or directory");
      mount(nullptr, ds.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
      attempt("read-only", ds, "c1", true, cache,
              "mkdir(" + ds + "/.Ambrine-HA) failed with Read-only file system");
      // Remounting without MS_RDONLY makes the same tmpfs writable again.
      mount(nullptr, ds.c_str(), nullptr, MS_REMOUNT, nullptr);
      attempt("repaired", ds, "c1", true, cache, "");
      KelTest::Report("modes", std::to_string(ModeOf(ds + "/.Ambrine-HA")) + " " +
                                   std::to_string(ModeOf(ds + "/.Ambrine-HA/KEL-c1")));
      // Starts empty so that "present" must find the directory on disk.
      std::string fresh;
      attempt("present", ds, "c1", false, fresh, "");
      // By now the cache string holds the path for c1, and the bad id must still give EINVAL.
      attempt("a/b", ds, "a/b", true, fresh, "invalid fault domain id 'a/b'");

      // Both racers find or make the directory; EEXIST counts as made.
      pid_t racers[2];
      // Both children are started before either is waited for, so that their calls can overlap.
      for (pid_t& racer : racers) {
         racer = fork();
         if (racer == 0) {
            std::string own;
            // The result travels as the exit status, and _exit keeps the copy of the process from
            // running the parent's exit handlers or flushing its buffered output twice.
            _exit(CreateClusterDirectory(*real, ds, "c2", true, own));
         }
      }
      for (const pid_t racer : racers) {
         int status = -1;
         waitpid(racer, &status, 0);
         // A racer ended by a signal is reported as -1 and cannot pass for success.
         KelTest::Report("racer", std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
      }
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   // The numbers are Linux errno values: 2 is ENOENT, 30 EROFS and 22 EINVAL. The modes are
   // printed in decimal, where 0700 is 7 * 64 = 448. The two racer lines are matched as one
   // string, so both must have returned 0.
   for (const std::string line :
        {"missing=2\n", "absent=2\n", "read-only=30\n", "repaired=0\n", "modes=448 448\n",
         "present=0\n", "a/b=22\n", "racer=0\nracer=0\n"}) {
      EXPECT_NE(child.output.find(line), std::string::npos) << line << child.output;
   }
}

} // namespace
