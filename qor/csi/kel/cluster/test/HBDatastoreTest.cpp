// Heartbeat files and power-on lists: their bytes and modes, the pace of writes on the manual
// clock, ORFS files that are only held and verified, a power-on list held elsewhere, errors
// that close the file until the retry time, a new fault-domain id, and disabling.
#include "qor/csi/kel/cluster/HBDatastore.h"

#include "pelion/core/Exception.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/kel/cluster/test/OrfsTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::HBDatastore;
using KelClusterTest::FaultyFilePlatform;
using Pelion::Ref;

// The manual clock counts in microseconds.
constexpr uint64_t kSecond = 1000000;

// Stands in for the cluster manager. Queued work is kept until the test runs it, so a test can
// look at the state between the queueing of a step and its execution, and can see which queue was
// asked for.
class FakeHBOwner : public Csi::Cluster::HBDatastoreOwner {
public:
   struct Posted {
      bool retry;
      std::string name;
      Pelion::Functor<void> work;
   };

   std::string GetFaultDomainId() override { return faultDomainId; }
   void QueueIoWork(bool retry, const std::string& name,
                    const Pelion::Functor<void>& work) override {
      posted.push_back({retry, name, work});
   }
   // The outputs are left untouched when the caller already has the current version. With version
   // 1, a caller passing 0 gets the list and true, and one passing 1 gets false.
   bool GetPowerOnList(uint64_t lastVersion, bool& isolatedOut, std::set<std::string>& vmsOut,
                       uint64_t& versionOut) override {
      // Recorded before the throw and the version test, so requests that bring no list are seen
      // too.
      asked.push_back(lastVersion);
      if (failList) {
         failList = false;
         throw Pelion::InternalErrorException("power-on list unavailable");
      }
      if (lastVersion == version) {
         return false;
      }
      isolatedOut = isolated;
      vmsOut = vms;
      versionOut = version;
      return true;
   }
   // Runs what was posted, and what that posts, in order; how many items ran.
   int RunPosted() {
      int ran = 0;
      while (!posted.empty()) {
         // Copied and removed before it runs: the work may post more items, and one that throws is
         // not left in the queue to run a second time.
         Posted next = posted.front();
         posted.pop_front();
         next.work();
         ++ran;
      }
      return ran;
   }

   std::string faultDomainId = "cluster-a1";
   bool isolated = false;
   std::set<std::string> vms;
   uint64_t version = 1;
   // The next list asked for throws.
   bool failList = false;
   std::deque<uint64_t> asked;
   std::deque<Posted> posted;
};

struct HBDatastoreTest : ::testing::Test {
   void SetUp() override {
      // Fixes the umask so that the expected file modes do not depend on the environment: 0666
      // less 022 is 0644. It belongs to the whole process, hence the restoring in TearDown.
      previousMask = umask(022);
      Csi::Cluster::SetClusterFileIO(fileIO.Get());
   }
   void TearDown() override {
      Csi::Cluster::SetClusterFileIO(nullptr);
      umask(previousMask);
   }

   // Follows the owner's current fault-domain id, so a test that changes the id must save the old
   // paths first.
   std::string Directory() { return scratch / ".Ambrine-HA/KEL-" + owner.faultDomainId; }
   std::string HeartbeatPath() { return Directory() + "/host-7-hb"; }
   std::string PowerOnPath() { return Directory() + "/host-7-poweron"; }
   // A file that cannot be opened also reads as an empty string; use Exists to tell the two apart.
   static std::string Content(const std::string& path) {
      std::ifstream file(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(file), {});
   }
   static void Touch(const std::string& path, const std::string& content) {
      std::ofstream(path, std::ios::binary) << content;
   }
   static bool Exists(const std::string& path) {
      struct stat status;
      return stat(path.c_str(), &status) == 0;
   }
   // Permission bits only; 0 when the file is missing.
   static mode_t Mode(const std::string& path) {
      struct stat status;
      return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
   }
   // The expected file content: the time as eight bytes, lowest first. A time of 1000000 (0xF4240)
   // gives 40 42 0F followed by five zero bytes.
   static std::string Heartbeat(uint64_t time) {
      uint8_t bytes[8];
      Csi::Cluster::StoreLE64(bytes, time);
      return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
   }
   // One main-loop pass with the I/O it queues.
   int Pass() {
      // The result tells whether anything was due: 0 means that no work was queued, 1 a single
      // step.
      heartbeats->Heartbeat();
      return owner.RunPosted();
   }
   // Enables the datastore and runs the pass that opens its file. Later times in the tests count
   // from here.
   void Start(uint32_t type = 1) {
      Ref<ClusterDatastore> record(new ClusterDatastore(recordOwner, scratch.Path(), type, ""));
      heartbeats->Enable(*record);
      ASSERT_EQ(Pass(), 1);
      ASSERT_TRUE(heartbeats->IsHeartbeating());
   }

   mode_t previousMask = 0;
   CsiTest::ManualWorkItems clock;
   KelTest::ScratchDirectory scratch;
   FaultyFilePlatform platform;
   Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
   FakeHBOwner owner;
   KelClusterTest::FakeDatastoreOwner recordOwner;
   // Declared last because it is built from owner and scratch; it is also destroyed before them.
   Ref<HBDatastore> heartbeats{
       new HBDatastore(owner, Csi::Cluster::HBDatastoreSettings(), "host-7", scratch.Path())};
};

TEST_F(HBDatastoreTest, WritesTheHeartbeatEveryIntervalWithFilesAndDirectoriesModes) {
   Start();
   EXPECT_EQ(Mode(scratch / ".Ambrine-HA"), 0700u);
   EXPECT_EQ(Mode(Directory()), 0700u);
   EXPECT_EQ(Mode(HeartbeatPath()), 0644u) << "0666 less the umask";
   EXPECT_EQ(Content(HeartbeatPath()), Heartbeat(clock.Now()));
   EXPECT_FALSE(Exists(PowerOnPath()));
   EXPECT_TRUE(owner.asked.empty()) << "the list waits for the first heartbeat";

   // One microsecond short of the five-second interval must queue nothing, and the one added next
   // must make the write due.
   clock.Advance(5 * kSecond - 1);
   EXPECT_EQ(Pass(), 0) << "not due";
   clock.Advance(1);
   EXPECT_EQ(Pass(), 1);
   EXPECT_EQ(Content(HeartbeatPath()), Heartbeat(clock.Now()));
   EXPECT_EQ(Content(PowerOnPath()), "1\n0\n0\n") << "an empty VM set: three lines";
   EXPECT_EQ(Mode(PowerOnPath()), 0644u);
   EXPECT_TRUE(owner.posted.empty());
}

// A heartbeat step that throws (here the cluster manager's power-on list) gives its place back:
// the next heartbeat is written when due, and a file closed by a later error is opened again.
TEST_F(HBDatastoreTest, AStepThatThrowsLeavesTheNextHeartbeatsToCome) {
   Start();
   clock.Advance(5 * kSecond);
   owner.failList = true;
   // Called without Pass, so that the exception can be caught around RunPosted alone.
   heartbeats->Heartbeat();
   ASSERT_EQ(owner.posted.size(), 1u);
   EXPECT_THROW(owner.RunPosted(), Pelion::InternalErrorException);
   // The item that threw is already off the queue; this drops whatever else was posted, so the
   // next count starts from nothing.
   owner.posted.clear();
   clock.Advance(5 * kSecond);
   EXPECT_EQ(Pass(), 1) << "queued again, not 'already heartbeating'";
   EXPECT_EQ(Content(HeartbeatPath()), Heartbeat(clock.Now()));

   // A failed write closes the file; the open after the retry time is not held back.
   platform.Fail(FaultyFilePlatform::kWrite, EIO, 1);
   clock.Advance(5 * kSecond);
   Pass();
   // Read from default settings, the same that the fixture gives to heartbeats.
   clock.Advance(static_cast<int64_t>(Csi::Cluster::HBDatastoreSettings().ioRetryTime));
   EXPECT_GE(Pass(), 1);
   EXPECT_TRUE(heartbeats->IsHeartbeating());
}

TEST_F(HBDatastoreTest, PowerOnListBytes) {
   struct Case {
      bool isolated;
      std::set<std::string> vms;
      uint64_t version;
      const char* want;
   };
   // The lines are the version, the isolated flag, the number of VMs, then each path after its
   // length. The length counts bytes, not characters: the accented letter takes two, so its path
   // counts 3 + 2 + 4 = 9. The largest version checks that all 64 bits are printed unsigned.
   const Case cases[] = {
       {true, {}, 18446744073709551615u, "18446744073709551615\n1\n0\n"},
       {false, {"/orfs/a/a.cfg"}, 2, "2\n0\n1\n13 /orfs/a/a.cfg\n"},
       {true, {"/v/b c.cfg", "/v/\xc3\xa9.cfg"}, 3, "3\n1\n2\n10 /v/b c.cfg\n9 /v/\xc3\xa9.cfg\n"},
       {false, {""}, 4, "4\n0\n1\n0 \n"},
   };
   Start();
   for (const Case& c : cases) {
      SCOPED_TRACE(c.want);
      owner.isolated = c.isolated;
      owner.vms = c.vms;
      owner.version = c.version;
      // Longer than the 30 seconds between two lists, so each case gets its own list written along
      // with the heartbeat.
      clock.Advance(31 * kSecond);
      ASSERT_EQ(Pass(), 1);
      EXPECT_EQ(Content(PowerOnPath()), c.want);
   }
}

TEST_F(HBDatastoreTest, PowerOnListAtMostEveryIntervalAndOnlyWhenNew) {
   Start();
   clock.Advance(5 * kSecond);
   Pass();
   EXPECT_EQ(owner.asked, std::deque<uint64_t>({0}));
   owner.version = 2;
   owner.vms = {"/v/a.cfg"};
   // The first list was written 5 s after the start. These passes run at 10, 15 and so on up to 35
   // s, the last exactly 30 s after that write, which is not yet enough. The pass at 40 s asks
   // again, giving the version it wrote last, 1.
   for (int i = 0; i < 6; ++i) {
      clock.Advance(5 * kSecond);
      Pass();
   }
   EXPECT_EQ(owner.asked, std::deque<uint64_t>({0})) << "30 s since the last write";
   EXPECT_EQ(Content(PowerOnPath()), "1\n0\n0\n");
   clock.Advance(5 * kSecond);
   Pass();
   EXPECT_EQ(owner.asked, std::deque<uint64_t>({0, 1}));
   EXPECT_EQ(Content(PowerOnPath()), "2\n0\n1\n8 /v/a.cfg\n");
   clock.Advance(31 * kSecond);
   Pass();
   EXPECT_EQ(owner.asked, std::deque<uint64_t>({0, 1, 2})) << "asked again, nothing new";
   EXPECT_EQ(Content(PowerOnPath()), "2\n0\n1\n8 /v/a.cfg\n");
}

TEST_F(HBDatastoreTest, PowerOnListHeldElsewhereIsNoErrorAndIsTriedAgain) {
   Start();
   Touch(PowerOnPath(), "held");
   Ref<ClusterFileIO::File> held;
   // An exclusive hold through the same file layer plays the other process that has the list open.
   ASSERT_EQ(fileIO->OpenFile(PowerOnPath(), Csi::Cluster::kExclusiveOpenFlag | O_RDONLY, 0, held),
             0);
   clock.Advance(5 * kSecond);
   KelTest::DefaultLogCapture log;
   ASSERT_EQ(Pass(), 1);
   EXPECT_TRUE(heartbeats->IsHeartbeating());
   EXPECT_EQ(heartbeats->GetIOError(), 0u);
   EXPECT_EQ(Content(PowerOnPath()), "held");
   EXPECT_EQ(Content(HeartbeatPath()), Heartbeat(clock.Now()));
   EXPECT_FALSE(log.Contains("power-on-list file"));
   // Dropping the reference closes the file and so ends the hold.
   held = nullptr;
   clock.Advance(5 * kSecond);
   Pass();
   // Both requests give version 0: a list that could not be written does not count as written. It
   // is tried again at the next heartbeat, 5 s later, without the 30 s wait.
   EXPECT_EQ(owner.asked, std::deque<uint64_t>({0, 0}));
   EXPECT_EQ(Content(PowerOnPath()), "1\n0\n0\n");
}

TEST_F(HBDatastoreTest, AnErrorClosesTheFileUntilTheRetryTime) {
   struct Case {
      const char* name;
      FaultyFilePlatform::Call call;
      // Calls of that kind let through before the failure. A pass writes the list before the
      // heartbeat, so the heartbeat's write is the second one and needs a skip of 1. The heartbeat
      // file is already open by then, which makes the first open the list's.
      int skip;
      const char* logged;
   };
   // The heartbeat's seek and write, and the power-on list's open, write and sync.
   const Case cases[] = {
       {"heartbeat seek", FaultyFilePlatform::kLseek, 0, "Seek for file"},
       {"heartbeat write", FaultyFilePlatform::kWrite, 1, "Write to file"},
       {"list open", FaultyFilePlatform::kOpen, 0, "Open of power-on-list file"},
       {"list write", FaultyFilePlatform::kWrite, 0, "Write to power-on-list file"},
       {"list sync", FaultyFilePlatform::kFsync, 0, "Sync of power-on-list file"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Start();
      // Written after Start, because opening the heartbeat file removes the list. It gives the
      // reopening further down something to remove.
      Touch(PowerOnPath(), "stale");
      clock.Advance(5 * kSecond);
      platform.Fail(c.call, EIO, 1, c.skip);
      KelTest::DefaultLogCapture log;
      EXPECT_EQ(Pass(), 1) << "the heartbeat closes the file itself";
      platform.Heal();
      EXPECT_TRUE(log.Contains(c.logged));
      EXPECT_FALSE(heartbeats->IsHeartbeating());
      EXPECT_EQ(heartbeats->GetIOError(), static_cast<uint32_t>(EIO));
      Ref<ClusterFileIO::File> reopened;
      // The exclusive open can succeed only if the heartbeat file was really closed. The hold must
      // be dropped again before the retry, which opens the same file.
      ASSERT_EQ(fileIO->OpenFile(HeartbeatPath(), Csi::Cluster::kExclusiveOpenFlag, 0, reopened), 0)
          << "closed";
      reopened = nullptr;

      // The retry time is 60 s: nothing is queued a microsecond before it.
      clock.Advance(60 * kSecond - 1);
      EXPECT_EQ(Pass(), 0);
      clock.Advance(1);
      // Called without Pass, to look at the queued item before it runs.
      heartbeats->Heartbeat();
      ASSERT_EQ(owner.posted.size(), 1u);
      EXPECT_TRUE(owner.posted.front().retry) << "in error: the retry queue";
      EXPECT_EQ(owner.posted.front().name, scratch.Path());
      owner.RunPosted();
      EXPECT_TRUE(heartbeats->IsHeartbeating());
      EXPECT_EQ(heartbeats->GetIOError(), 0u);
      EXPECT_FALSE(Exists(PowerOnPath())) << "the reopening removes the list";
      clock.Advance(5 * kSecond);
      Pass();
      EXPECT_EQ(Content(PowerOnPath()), "1\n0\n0\n") << "and the next heartbeat writes it anew";
      // Disabling queues the closing; it has to run here so that the next case starts with the
      // file closed.
      heartbeats->Disable(false);
      owner.RunPosted();
   }
}

TEST_F(HBDatastoreTest, AFailedOpenIsRetriedAfterTheRetryTime) {
   // The first directory cannot be made, so the open fails before there is any heartbeat file. The
   // failure is used up by that one call and the retry succeeds.
   platform.Fail(FaultyFilePlatform::kMkdir, EROFS, 1);
   Ref<ClusterDatastore> record(new ClusterDatastore(recordOwner, scratch.Path(), 1, ""));
   heartbeats->Enable(*record);
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(Pass(), 1);
   EXPECT_TRUE(log.Contains("[HBDatastore::OpenHeartbeatFile] Can't verify datastore path for "
                            "datastore " +
                            scratch.Path()));
   EXPECT_FALSE(heartbeats->IsHeartbeating());
   clock.Advance(59 * kSecond);
   EXPECT_EQ(Pass(), 0);
   clock.Advance(kSecond);
   EXPECT_EQ(Pass(), 1);
   EXPECT_TRUE(heartbeats->IsHeartbeating());
}

TEST_F(HBDatastoreTest, OnOrfsTheFileIsOnlyHeldAndVerified) {
   KelClusterTest::FakeAgentInfo agent;
   agent.simulator = true;
   Ref<Csi::Cluster::OrfsUtils> orfs(new Csi::Cluster::OrfsUtils(agent));
   orfs->KovdConnected();
   // A global, like the file layer. The test clears it further down, both to make a verification
   // fail and to leave nothing behind for other tests.
   Csi::Cluster::SetOrfsUtils(orfs.Get());
   Start(HBDatastore::kTypeOrfs);
   EXPECT_EQ(Content(HeartbeatPath()), "");
   // Several write intervals of 5 s fit in this time; the pass must still find nothing due until
   // 30 s are over.
   clock.Advance(29 * kSecond);
   EXPECT_EQ(Pass(), 0) << "the verification period, not the write interval";
   clock.Advance(kSecond);
   EXPECT_EQ(Pass(), 1);
   EXPECT_EQ(Content(HeartbeatPath()), "") << "nothing written after the creation";
   EXPECT_EQ(Content(PowerOnPath()), "1\n0\n0\n");
   EXPECT_TRUE(heartbeats->IsHeartbeating());
   clock.Advance(30 * kSecond);
   EXPECT_EQ(Pass(), 1);
   // From here on the lock can no longer be verified, which counts as a failure of the datastore.
   Csi::Cluster::SetOrfsUtils(nullptr);
   clock.Advance(30 * kSecond);
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(Pass(), 1) << "without the utilities the verification fails and the file closes";
   EXPECT_TRUE(log.Contains("[HBDatastore::DoHeartbeat] Lock verify for file " + HeartbeatPath() +
                            " failed: "));
   EXPECT_FALSE(heartbeats->IsHeartbeating());
}

TEST_F(HBDatastoreTest, ANewFaultDomainIdMovesBothFiles) {
   Start();
   // Copied now, because HeartbeatPath gives the new directory as soon as the id changes.
   const std::string oldHeartbeat = HeartbeatPath();
   owner.faultDomainId = "cluster-b2";
   clock.Advance(5 * kSecond);
   KelTest::DefaultLogCapture log;
   // This pass only notices the change and closes the old file. The new one is opened by the next
   // pass, with the clock standing still, since a moved path is not an error and starts no retry
   // wait.
   EXPECT_EQ(Pass(), 1);
   EXPECT_TRUE(log.Contains("kel path for datastore " + scratch.Path() + " changed from " +
                            scratch.Path() + "/.Ambrine-HA/KEL-cluster-a1 to " + Directory()));
   EXPECT_FALSE(heartbeats->IsHeartbeating());
   EXPECT_EQ(heartbeats->GetIOError(), 0u) << "no failure recorded";
   Ref<ClusterFileIO::File> old;
   EXPECT_EQ(fileIO->OpenFile(oldHeartbeat, Csi::Cluster::kExclusiveOpenFlag, 0, old), 0)
       << "the old file is closed";
   old = nullptr;
   EXPECT_EQ(Pass(), 1) << "no retry wait";
   EXPECT_EQ(Content(HeartbeatPath()), Heartbeat(clock.Now()));
   clock.Advance(5 * kSecond);
   Pass();
   EXPECT_EQ(Content(PowerOnPath()), "1\n0\n0\n");
}

TEST_F(HBDatastoreTest, DisablingWithRemovalWaitsForTheWriteInFlight) {
   Start();
   clock.Advance(5 * kSecond);
   // Queued but not run: this is the write in flight.
   heartbeats->Heartbeat();
   ASSERT_EQ(owner.posted.size(), 1u);
   heartbeats->Disable(true);
   EXPECT_EQ(owner.posted.size(), 1u) << "nothing until the write ends";
   EXPECT_TRUE(Exists(HeartbeatPath()));
   // Run by hand, since RunPosted would go on to the removal that this item posts. That item goes
   // to the back of the deque, which leaves the reference to the front valid while it runs.
   owner.posted.front().work();
   owner.posted.pop_front();
   EXPECT_TRUE(Exists(PowerOnPath())) << "the write ran to its end";
   ASSERT_EQ(owner.posted.size(), 1u) << "then the removal";
   owner.RunPosted();
   EXPECT_FALSE(Exists(HeartbeatPath()));
   EXPECT_FALSE(Exists(PowerOnPath()));
   EXPECT_FALSE(heartbeats->IsHeartbeating());
   clock.Advance(5 * kSecond);
   EXPECT_EQ(Pass(), 0) << "disabled";
}

TEST_F(HBDatastoreTest, DisablingWithoutRemovalClosesAndKeepsTheFiles) {
   Start();
   clock.Advance(5 * kSecond);
   Pass();
   heartbeats->Disable(false);
   EXPECT_EQ(owner.RunPosted(), 1);
   EXPECT_TRUE(Exists(HeartbeatPath()));
   EXPECT_TRUE(Exists(PowerOnPath()));
   // Opening it exclusively proves that the file was closed. It is released before the datastore
   // is enabled again, so that the reopening finds it free.
   Ref<ClusterFileIO::File> file;
   EXPECT_EQ(fileIO->OpenFile(HeartbeatPath(), Csi::Cluster::kExclusiveOpenFlag, 0, file), 0);
   file = nullptr;
   Ref<ClusterDatastore> record(new ClusterDatastore(recordOwner, scratch.Path(), 1, ""));
   heartbeats->Enable(*record);
   EXPECT_EQ(Pass(), 1) << "enabled again, it reopens at once";
   EXPECT_TRUE(heartbeats->IsHeartbeating());
}

// The list is removed before the heartbeat file. A missing list is no error, but a missing
// heartbeat file is reported as ENOENT. When the removal of the list fails, that error is returned
// and the heartbeat file stays.
TEST_F(HBDatastoreTest, RemoveHbFilesStopsAtTheFirstFailure) {
   struct Case {
      const char* name;
      bool withList;
      bool listPresent;
      bool heartbeatPresent;
      int unlinkError;
      int want;
      bool heartbeatLeft;
   };
   const Case cases[] = {
       {"both", true, true, true, 0, 0, false},
       {"no list file", true, false, true, 0, 0, false},
       {"no list path", false, true, true, 0, 0, false},
       {"no heartbeat file", true, true, false, 0, ENOENT, false},
       {"list removal fails", true, true, true, EACCES, EACCES, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string heartbeat = scratch.Write("h-hb", "");
      const std::string list = scratch.Write("h-poweron", "");
      if (!c.listPresent) {
         std::remove(list.c_str());
      }
      if (!c.heartbeatPresent) {
         std::remove(heartbeat.c_str());
      }
      if (c.unlinkError != 0) {
         // Fails only the first unlink, the list's; the heartbeat file could still be removed, so
         // finding it afterwards shows that the removal stopped.
         platform.Fail(FaultyFilePlatform::kUnlink, c.unlinkError, 1);
      }
      KelTest::DefaultLogCapture log;
      EXPECT_EQ(HBDatastore::RemoveHbFiles(nullptr, heartbeat, c.withList ? list : ""), c.want);
      platform.Heal();
      EXPECT_EQ(Exists(heartbeat), c.heartbeatLeft);
      EXPECT_EQ(log.Contains("[RemoveHbFiles] Failed to remove file"), c.want != 0);
      EXPECT_EQ(log.Contains("will retry later"), c.want != 0);
      // Some cases leave files behind on purpose; they are cleared so that the next case starts
      // afresh.
      std::remove(heartbeat.c_str());
      std::remove(list.c_str());
   }
}

} // namespace
