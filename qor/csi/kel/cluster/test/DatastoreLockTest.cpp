// The datastore lock on the manual clock: acquisition here and through a slave, the slave's
// side, verification, I/O time-out, the release rules and the lock query. The protected list
// is a real file of a scratch datastore; another holder is a forked child whose exclusive open
// is a real flock.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "ostra/Registration.h"
#include "pelion/core/Clock.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"
#include "qor/csi/kel/cluster/ProtectionChangeMessages.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"
#include "qor/csi/kel/cluster/test/FakeKessaMetadata.h"
#include "qor/csi/kel/cluster/test/FakeSlaveRecords.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/kel/cluster/test/FileHolderChild.h"
#include "qor/csi/kel/cluster/test/OrfsTestSupport.h"
#include "qor/csi/kel/cluster/test/PostHostStates.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using Csi::Cluster::AcquireDatastoreBody;
using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::ClusterManager;
using Csi::Cluster::ClusterSlave;
using Csi::Cluster::DatastoreReleasedBody;
using Csi::Cluster::LockMessageCheck;
using KelClusterTest::FaultyFilePlatform;
using KelClusterTest::RecordingConnection;
using Pelion::Ref;

// Times here are in microseconds, as are the settings whose names end in Us. A value in
// milliseconds has to be multiplied by 1000 before it is compared, as the verification test does
// with the library delay.
constexpr int64_t kSecond = 1000000;
// What another process would pass to take the list. With the exclusive flag the open itself takes
// the lock, so a child's open fails while the record under test holds the file.
constexpr int kLockFlags = Csi::Cluster::kExclusiveOpenFlag | O_RDWR;

// Nothing runs by itself in these tests: a record queues its I/O with the owner until RunPosted(),
// and deadlines fire while the clock is advanced. A test can therefore stop between the start of
// an acquisition and its end. Table tests give dsPath a new directory per row and make a new
// record on it, while owner, platform and connections are shared and have to be cleared by hand.
struct DatastoreLockTest : ::testing::Test {
   void SetUp() override {
      Ostra::InitTypes();
      // Kessa records listen for host states.
      Csi::Notifications::Init();
      // The file I/O and the Orfs utilities are installed through process-wide setters but belong
      // to this fixture, so TearDown() has to take both out again before the members are
      // destroyed.
      Csi::Cluster::SetClusterFileIO(fileIO.Get());
      utils = new Csi::Cluster::OrfsUtils(agent, loader);
      utils->KovdConnected();
      Csi::Cluster::SetOrfsUtils(utils.Get());
      // The default record is an NFS one on the scratch root. Tests that loop over rows replace it
      // after they change dsPath.
      datastore = Make(Csi::Cluster::ClusterDatastore::kTypeNfs);
      slave = KelClusterTest::MakeSlave(slaveOwner, "host-remote", slaveConnection.Get());
   }
   void TearDown() override {
      // Work still queued is run first, while the file I/O and the utilities it may reach are
      // still installed. Clearing the two pointers before this would let that work run without
      // them.
      owner.RunPosted();
      Csi::Cluster::SetOrfsUtils(nullptr);
      Csi::Cluster::SetClusterFileIO(nullptr);
   }

   // Reads dsPath at the moment of the call, so a test sets the path first and makes the record
   // after. A record made earlier keeps the path it was given.
   Ref<ClusterDatastore> Make(uint32_t type) {
      return new ClusterDatastore(owner, dsPath, type, "");
   }
   // Worked out from the current dsPath on each call, not from the record's own path. After dsPath
   // changes, ListPath() and OthersCanOpen() look at the new datastore even if `datastore` is
   // still the old record.
   std::string Directory() const {
      return Csi::Cluster::GetClusterDirPath(dsPath, owner.faultDomainId);
   }
   std::string ListPath() const { return Directory() + "/protectedlist"; }
   void MakeDirectory() const {
      // mkdir makes one level at a time, so the parent comes first. An ASSERT in a helper like
      // this leaves the helper and not the test: the failure is recorded and the calling test goes
      // on.
      ASSERT_EQ(mkdir((dsPath + "/.Ambrine-HA").c_str(), 0700), 0);
      ASSERT_EQ(mkdir(Directory().c_str(), 0700), 0);
   }
   // The management server's list names a VM: the acquisition may create the list.
   void Needed(ClusterDatastore& record) {
      // Version 1 and a full list. Later requests in the protection tests start at version 2 so
      // that they count as newer than this one.
      Ref<ClusterDatastore::BRLProtectList> list(new ClusterDatastore::BRLProtectList(1, true));
      // The value says what is wanted: true protects the VM, false asks for its protection to be
      // taken away.
      list->vms["/ds/vm1/vm1.cfg"] = true;
      record.SetBRLProtectList(list.Get());
   }
   void Check(ClusterDatastore& record) {
      // The four sets are dropped after the call; the tests judge a step by the owner's records
      // and the messages sent. A local acquisition is only queued by this call, whereas message 19
      // to a slave is on its connection when the call returns.
      ClusterDatastore::PathSet a, b, c, d;
      record.CheckMasterDatastore(a, b, c, d);
   }
   // One periodic step and the I/O it queued.
   void Step(ClusterDatastore& record) {
      Check(record);
      owner.RunPosted();
   }
   // A list on the datastore naming one VM.
   void WriteListWithVm() {
      MakeDirectory();
      ASSERT_EQ(datastore->CreateProtectedListFile(ListPath()), 0);
      Ref<ClusterFileIO::File> file;
      ASSERT_EQ(fileIO->OpenFile(ListPath(), O_RDWR, 0, file), 0);
      // The header announces one slot, and block 0 written below is that slot, not the header. The
      // file is then 1024 bytes of header and 1024 of slot, 2048 in all.
      ASSERT_EQ(datastore->WriteProtectedListHeader(*file, 1, 1), 0);
      Csi::Cluster::ProtectedListEntry entry;
      entry.cfgPath = "/ds/vm1/vm1.cfg";
      const auto block = Csi::Cluster::EncodeProtectedListSlot(entry);
      ASSERT_EQ(datastore->WriteProtectedListBlock(*file, 0, block.data(), 1024), 0);
   }
   // Held by this process through a local acquisition (of an empty list unless one exists).
   void LockLocally() {
      datastore->SetMountedLocally(true, true);
      // Without a VM named by the management server the acquisition would not create a list, and
      // on an empty datastore the lock asserted below would not be taken.
      Needed(*datastore);
      Step(*datastore);
      ASSERT_TRUE(datastore->IsLocked());
      // The report of this acquisition is forgotten, so that States() later shows just what the
      // test itself caused.
      owner.lockChanges.clear();
   }
   // Locked for the master through `slave`: message 19 out, the reply with one VM back.
   void LockThroughSlave(ClusterSlave& slave) {
      // Also works on a record that already has this slave as a mount host or is already acquiring
      // through it: the entry is not doubled and the Check() below sends no second message 19.
      datastore->AddMountHost(&slave, true);
      Needed(*datastore);
      Check(*datastore);
      Csi::Cluster::AcquireDatastoreReplyBody reply;
      reply.path = dsPath;
      reply.onDiskVersion = 4;
      // Slot 0 is left empty and the VM sits in slot 1, which shows that a VM's index is its place
      // in the table and not its rank among the VMs. The full dump prints index=1 for this reason.
      reply.slots.resize(2);
      reply.slots[1].cfgPath = "/ds/vm1/vm1.cfg";
      // The reply has to come on the connection of the slave that was asked. 0 means it was taken;
      // the stale-release test shows 1 for a reply on another connection.
      ASSERT_EQ(datastore->SlaveDatastoreAcquireComplete(
                    slave.GetConnection(), 0, 0, dsPath,
                    ClusterDatastore::MakeImageFromReply(reply).Get()),
                0u);
      owner.RunPosted();
      ASSERT_TRUE(datastore->IsLocked());
      owner.lockChanges.clear();
   }
   std::vector<ClusterManager::LockState> States() const {
      std::vector<ClusterManager::LockState> states;
      for (const auto& change : owner.lockChanges) {
         // States in the order they were reported. The VM sets that come with a change are left
         // out, so a test that cares about them reads owner.lockChanges itself.
         states.push_back(change.state);
      }
      return states;
   }
   // The instance ids of the message 18 bodies sent on the connection.
   static std::vector<uint32_t> Released(const RecordingConnection& connection) {
      std::vector<uint32_t> ids;
      for (const auto& body : connection.Bodies(Csi::Cluster::kDatastoreReleasedMsgType)) {
         DatastoreReleasedBody decoded;
         EXPECT_EQ(Csi::Cluster::DecodeDatastoreReleased(body.data(), body.size(), decoded),
                   LockMessageCheck::kAccepted);
         // A body that fails to decode is reported above and still adds an id, so the number of
         // ids is the number of message 18 bodies sent.
         ids.push_back(decoded.instanceId);
      }
      return ids;
   }
   // Whether another process could take the list now.
   bool OthersCanOpen() const {
      // The child lives until this function returns, so the probe does not keep the list from the
      // record afterwards. A failed open of whatever kind gives false, which is why callers that
      // cannot be sure the list exists use stat first.
      KelClusterTest::FileHolderChild child(ListPath(), kLockFlags);
      return child.OpenResult() == 0;
   }

   KelTest::ScratchDirectory scratch;
   // Initialised from scratch, and used in turn by the members below. The order of these
   // declarations matters, because members are built from top to bottom and destroyed in reverse.
   std::string dsPath = scratch.Path();
   // Where a Kessa datastore's records are read, empty.
   KelClusterTest::FakeKessaMetadata kessa{dsPath};
   KelClusterTest::StandinControl control{scratch / "obluser.control"};
   // Declared before fileIO, which is built on it, so that it outlives it. Faults set here last
   // until they are used up or overwritten, across the rows of a table too.
   FaultyFilePlatform platform;
   Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
   KelClusterTest::FakeAgentInfo agent;
   KelClusterTest::StandinLoader loader;
   Ref<Csi::Cluster::OrfsUtils> utils;
   KelClusterTest::FakeDatastoreOwner owner;
   KelClusterTest::IdleSlaveOwner slaveOwner;
   Ref<RecordingConnection> slaveConnection{new RecordingConnection()};
   Ref<RecordingConnection> masterConnection{new RecordingConnection()};
   Ref<ClusterSlave> slave;
   Ref<ClusterDatastore> datastore;
   // A member and not a local of the row that starts it: the child has to go on holding the list
   // after the row's preparation has returned.
   std::unique_ptr<KelClusterTest::FileHolderChild> holder;
   // The clock, and the deadlines of acquisitions under way, which fire as it is advanced. Last,
   // so that the deadlines it still holds go before the datastore and the files they reach.
   CsiTest::ManualWorkItems clock;
};

// Each row prepares a new datastore, runs one step and compares the reported state, the lock and
// the file left behind. Rows that end without the lock also check when the next attempt is made.
TEST_F(DatastoreLockTest, LocalAcquisition) {
   struct Case {
      const char* what;
      std::function<void(DatastoreLockTest&)> prepare;
      // False leaves the record without a list from the management server, so the acquisition just
      // looks whether VMs are recorded on the datastore. True lets it create or replace the list.
      bool needed;
      ClusterManager::LockState state;
      bool locked;
   };
   // As long as a whole header block, so the reader rejects it for its content and not because the
   // file is too short.
   const std::string invalid(1024, 'x');
   const Case cases[] = {
       {"only if listed, no agent directory", [](DatastoreLockTest&) {}, false,
        ClusterManager::LockStateNoChange, false},
       {"only if listed, no list", [](DatastoreLockTest& t) { t.MakeDirectory(); }, false,
        ClusterManager::LockStateNoChange, false},
       {"only if listed, empty list",
        [](DatastoreLockTest& t) {
           t.MakeDirectory();
           // A valid list with no VM in it gives a look-only acquisition nothing to protect, so it
           // is closed again and the state reported is no change.
           ASSERT_EQ(t.datastore->CreateProtectedListFile(t.ListPath()), 0);
        },
        false, ClusterManager::LockStateNoChange, false},
       {"needed, nothing there", [](DatastoreLockTest&) {}, true, ClusterManager::LockStateLocked,
        true},
       {"needed, corrupt list recreated",
        [&invalid](DatastoreLockTest& t) {
           t.MakeDirectory();
           KelTest::WriteFile(t.ListPath(), invalid);
        },
        true, ClusterManager::LockStateLocked, true},
       {"needed, a list of 2^32 - 1 slots, more than a slave could send, replaced",
        [](DatastoreLockTest& t) {
           t.MakeDirectory();
           // A sparse file as long as its header says: the reader must not allocate it.
           const uint32_t slots = UINT32_MAX;
           const auto header = Csi::Cluster::EncodeProtectedListHeader(1, slots);
           KelTest::WriteFile(t.ListPath(), std::string(header.begin(), header.end()));
           // The cast has to come before the addition. In 32 bits 4294967295 + 1 wraps to 0 and
           // the file would be cut to nothing; in off_t it is 4294967296 * 1024 = 4398046511104
           // bytes. Extending a file with truncate leaves a hole, so it takes almost no disk
           // space.
           ASSERT_EQ(truncate(t.ListPath().c_str(), (off_t(slots) + 1) * 1024), 0);
        },
        true, ClusterManager::LockStateLocked, true},
       {"corrupt list that cannot be removed",
        [&invalid](DatastoreLockTest& t) {
           t.MakeDirectory();
           KelTest::WriteFile(t.ListPath(), invalid);
           // The corrupt file can then be neither used nor replaced, so the acquisition ends with
           // an unknown state even though a VM needs the list.
           t.platform.Fail(FaultyFilePlatform::kUnlink, EACCES);
        },
        true, ClusterManager::LockStateUnknown, false},
   };
   int n = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A directory of its own for each row, since a list left behind by one row would decide the
      // outcome of the next.
      dsPath = scratch / ("ds" + std::to_string(++n));
      ASSERT_EQ(mkdir(dsPath.c_str(), 0755), 0);
      // Takes back an unlink fault that an earlier row may have set. The platform is shared by all
      // rows, and the rows that recreate a list need unlink to work.
      platform.Fail(FaultyFilePlatform::kUnlink, 0, 0);
      owner.lockChanges.clear();
      datastore = Make(ClusterDatastore::kTypeNfs);
      datastore->SetMountedLocally(true, true);
      // Runs after the record is made, because several rows write their list through it, and
      // before the step that reads the list.
      c.prepare(*this);
      if (c.needed) {
         Needed(*datastore);
      }
      Step(*datastore);
      EXPECT_EQ(States(), std::vector<ClusterManager::LockState>{c.state});
      EXPECT_EQ(datastore->IsLocked(), c.locked);
      struct stat status;
      if (c.locked) {
         ASSERT_EQ(stat(ListPath().c_str(), &status), 0);
         // One header and one slot of 1024 bytes each. For the huge sparse file this also shows
         // that it was replaced and not written in place.
         EXPECT_EQ(status.st_size, 2048)
             << "a fresh list in place of whatever was there, with the VM the list names";
         EXPECT_FALSE(OthersCanOpen()) << "the list is held against other processes";
      } else {
         // Some rows leave no list at all, and then there is nothing that could still be held.
         if (stat(ListPath().c_str(), &status) == 0) {
            EXPECT_TRUE(OthersCanOpen()) << "a list not kept is closed again";
         }
         // Released idle: no new attempt until the management server names a VM; a failure
         // is tried again after the I/O retry time.
         clock.Advance(31 * kSecond);
         Check(*datastore);
         EXPECT_EQ(owner.PostedCount(), 0u);
         clock.Advance(30 * kSecond);
         Check(*datastore);
         // 31 s after the step neither outcome is tried again. At 31 + 30 = 61 s the row that
         // failed with an unknown state queues an attempt, while a datastore found to have no VMs
         // stays idle.
         EXPECT_EQ(owner.PostedCount(), c.state == ClusterManager::LockStateNoChange ? 0u : 1u);
      }
      // Dropping the mount hosts releases what the row still holds, and running the queue finishes
      // that release before the next row moves dsPath on.
      datastore->ResetMountHosts();
      owner.RunPosted();
   }
}

// Each row brings the record into a situation, applies one cause of release and checks who hears
// of it: the slave it was locked through, the master it was locked for, and the owner.
TEST_F(DatastoreLockTest, ReleaseRules) {
   using Setup = std::function<void(DatastoreLockTest&)>;
   struct Case {
      const char* situation;
      Setup setup;
      Setup release;
      bool lockedAfter;
      // Instance ids of the message 18 bodies expected on each connection. An empty list means
      // that the peer is not told.
      std::vector<uint32_t> toSlave;
      std::vector<uint32_t> toMaster;
      std::vector<ClusterManager::LockState> states;
      // Compared with the first reported change only, and not at all when nothing was reported.
      ClusterDatastore::PathSet protectedVms;
      // How often the owner hears that the local side is done. It is 0 in the one row where local
      // I/O still keeps the file open.
      int unlockedLocally;
   };
   const Setup acquireHere = [](DatastoreLockTest& t) {
      t.datastore->SetMountedLocally(true, true);
      t.Needed(*t.datastore);
      // Check() alone, with no run of the queue: the acquisition is still under way when the row's
      // release arrives.
      t.Check(*t.datastore);
   };
   const Setup acquireRemotely = [](DatastoreLockTest& t) {
      t.datastore->AddMountHost(t.slave.Get(), true);
      t.Needed(*t.datastore);
      // Message 19 is out and no reply is given, so the release meets an acquisition that is
      // waiting for the slave.
      t.Check(*t.datastore);
   };
   const Setup lockHere = [](DatastoreLockTest& t) { t.LockLocally(); };
   const Setup lockRemotely = [](DatastoreLockTest& t) { t.LockThroughSlave(*t.slave); };
   const Setup lockForMaster = [](DatastoreLockTest& t) {
      t.datastore->SetMountedLocally(true, true);
      std::string busyPath;
      ASSERT_EQ(
          t.datastore->StartAcquireForMaster(5, false, false, t.masterConnection.Get(), busyPath),
          0u);
      t.owner.RunPosted();
      ASSERT_EQ(t.masterConnection->Bodies(Csi::Cluster::kAcquireDatastoreReplyType).size(), 1u);
      ASSERT_TRUE(t.datastore->IsLocked());
   };
   const auto withIo = [lockHere](int32_t ioCount, int32_t remoteIOCount) {
      // lockHere is captured by value, so the returned function stands on its own once withIo has
      // returned.
      return [lockHere, ioCount, remoteIOCount](DatastoreLockTest& t) {
         lockHere(t);
         // ioCount takes in the remote I/O as well. With (2, 1) there is 2 - 1 = 1 local I/O, so
         // the file must stay open; with (1, 1) there is none and the release can finish at once.
         t.datastore->GetProtectedListInfo()->ioCount = ioCount;
         t.datastore->GetProtectedListInfo()->remoteIOCount = remoteIOCount;
      };
   };
   const Setup localGone = [](DatastoreLockTest& t) {
      t.datastore->ChangeAccessibility("", false);
   };
   // The host is removed while the slave is still Live and may hold the file, so the slave has to
   // be told. In slaveLost the slave itself gave the news, and telling it again would be
   // pointless.
   const Setup slaveGone = [](DatastoreLockTest& t) { t.datastore->RemoveMountHost(*t.slave); };
   const Setup slaveLost = [](DatastoreLockTest& t) {
      // The record's first acquisition.
      t.datastore->SlaveLostLock(t.slaveConnection.Get(), 1);
   };
   const Setup reset = [](DatastoreLockTest& t) { t.datastore->ResetMountHosts(); };
   using State = ClusterManager::LockState;
   // Columns after the two functions: still locked, ids told to the slave, ids told to the master,
   // states reported, VMs named with the report, local unlocks. The rows that were acquiring
   // through a slave report no state, as no lock had been reported before.
   const Case cases[] = {
       {"not locked, not acquiring", [](DatastoreLockTest&) {}, reset, false, {}, {}, {}, {}, 1},
       // The acquisition sees the release and gives result 7: nothing is held afterwards.
       {"acquiring here", acquireHere, localGone, false, {}, {}, {State::LockStateUnknown}, {}, 1},
       {"acquiring through a Live slave, peers told",
        acquireRemotely,
        slaveGone,
        false,
        {1},
        {},
        {},
        {},
        1},
       {"acquiring through a slave, peers not told",
        acquireRemotely,
        slaveLost,
        false,
        {},
        {},
        {},
        {},
        1},
       {"locked here",
        lockHere,
        localGone,
        false,
        {},
        {},
        {State::LockStateUnlocked},
        {"/ds/vm1/vm1.cfg"},
        1},
       {"locked through a Live slave, peers told",
        lockRemotely,
        slaveGone,
        false,
        {1},
        {},
        {State::LockStateUnlocked},
        {"/ds/vm1/vm1.cfg"},
        1},
       {"locked through a slave that lost it",
        lockRemotely,
        slaveLost,
        false,
        {},
        {},
        {State::LockStateUnlocked},
        {"/ds/vm1/vm1.cfg"},
        1},
       {"locked on a slave for the master", lockForMaster, localGone, false, {}, {5}, {}, {}, 1},
       {"local I/O in progress (2, 1 remote)",
        withIo(2, 1),
        localGone,
        true,
        {},
        {},
        {State::LockStateUnlocked},
        {"/ds/vm1/vm1.cfg"},
        0},
       {"only remote I/O in progress (1, 1 remote)",
        withIo(1, 1),
        localGone,
        false,
        {},
        {},
        {State::LockStateUnlocked},
        {"/ds/vm1/vm1.cfg"},
        1},
   };
   int n = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.situation);
      dsPath = scratch / ("ds" + std::to_string(++n));
      ASSERT_EQ(mkdir(dsPath.c_str(), 0755), 0);
      datastore = Make(ClusterDatastore::kTypeNfs);
      slaveConnection->sent.clear();
      masterConnection->sent.clear();
      c.setup(*this);
      // Cleared between setup and release, so that the expectations see what the release did and
      // not the acquisition before it.
      owner.lockChanges.clear();
      owner.unlockedLocally = 0;
      c.release(*this);
      owner.RunPosted();
      EXPECT_EQ(datastore->IsLocked(), c.lockedAfter);
      EXPECT_EQ(Released(*slaveConnection), c.toSlave);
      EXPECT_EQ(Released(*masterConnection), c.toMaster);
      EXPECT_EQ(States(), c.states);
      // Guards the access to the first element: four rows expect no state change at all.
      if (!owner.lockChanges.empty()) {
         EXPECT_EQ(owner.lockChanges[0].protectedVms, c.protectedVms);
      }
      EXPECT_EQ(owner.unlockedLocally, c.unlockedLocally);
      struct stat status;
      if (stat(ListPath().c_str(), &status) == 0) {
         EXPECT_EQ(OthersCanOpen(), !c.lockedAfter) << "the list is closed with the release";
      }
      if (c.lockedAfter) {
         EXPECT_TRUE(datastore->IsReleasePending());
         Step(*datastore);
         EXPECT_TRUE(datastore->IsLocked()) << "still releasing: the step waits for the I/O";
         // The counts were set by hand and no I/O will end to lower them. They go back to zero
         // here, or the release would stay pending and the list would be held past the end of the
         // row.
         datastore->GetProtectedListInfo()->ioCount = 0;
         datastore->GetProtectedListInfo()->remoteIOCount = 0;
         datastore->ResetMountHosts();
      }
      datastore->ResetMountHosts();
      owner.RunPosted();
   }
}

TEST_F(DatastoreLockTest, ThroughSlaveMessagesAndStaleRelease) {
   datastore->AddMountHost(slave.Get(), true);
   Needed(*datastore);
   // The message is sent within this call, so it can be read without running the queue.
   Check(*datastore);
   const auto sent = slaveConnection->Bodies(Csi::Cluster::kAcquireDatastoreMsgType);
   ASSERT_EQ(sent.size(), 1u);
   AcquireDatastoreBody acquire;
   ASSERT_EQ(Csi::Cluster::DecodeAcquireDatastore(sent[0].data(), sent[0].size(), acquire),
             LockMessageCheck::kAccepted);
   EXPECT_EQ(acquire.instanceId, 1u);
   EXPECT_FALSE(acquire.onlyIfProtectedList) << "the management server names a VM";
   EXPECT_FALSE(acquire.ioError);
   EXPECT_EQ(acquire.path, dsPath);

   // A reply on another connection is not the slave's.
   Ref<RecordingConnection> stranger(new RecordingConnection());
   // The refusal must leave the acquisition under way: the helper below completes this same
   // acquisition with a reply on the right connection.
   EXPECT_EQ(datastore->SlaveDatastoreAcquireComplete(stranger.Get(), 0, 0, dsPath, nullptr), 1u);
   LockThroughSlave(*slave);
   EXPECT_EQ(owner.PostedCount(), 0u);

   // A release or a lost lock of an older acquisition is ignored; the current one releases.
   datastore->RemotelyReleased(0);
   // The record's first acquisition has id 1, so 0 belongs to an older one. Without this
   // comparison a late message about an earlier hold would drop the current lock.
   EXPECT_TRUE(datastore->IsLocked());
   datastore->SlaveLostLock(slaveConnection.Get(), 0);
   EXPECT_TRUE(datastore->IsLocked());
   datastore->RemotelyReleased(1);
   EXPECT_FALSE(datastore->IsLocked());
   EXPECT_EQ(States(), std::vector<ClusterManager::LockState>{ClusterManager::LockStateUnlocked});
   EXPECT_TRUE(Released(*slaveConnection).empty()) << "the slave released it: it is not told";

   // The next acquisition carries the next instance id; a failure reply releases.
   owner.lockChanges.clear();
   clock.Advance(31 * kSecond);
   Check(*datastore);
   const auto again = slaveConnection->Bodies(Csi::Cluster::kAcquireDatastoreMsgType);
   // The connection keeps every body since it was made, so the second acquisition is element 1. A
   // count of 2 also proves that the repeated Check() in LockThroughSlave sent nothing.
   ASSERT_EQ(again.size(), 2u);
   ASSERT_EQ(Csi::Cluster::DecodeAcquireDatastore(again[1].data(), again[1].size(), acquire),
             LockMessageCheck::kAccepted);
   EXPECT_EQ(acquire.instanceId, 2u);
   // Result 5 with EBUSY says that the list is held elsewhere. A failure brings no list, hence the
   // null image, and the owner sees the datastore as busy rather than unknown.
   EXPECT_EQ(
       datastore->SlaveDatastoreAcquireComplete(slaveConnection.Get(), 5, EBUSY, dsPath, nullptr),
       5u);
   EXPECT_FALSE(datastore->IsLocked());
   EXPECT_EQ(States(), std::vector<ClusterManager::LockState>{ClusterManager::LockStateBusy});
}

// An acquisition whose result never comes: message 19 to a slave that stays Live and never
// answers, a local open that hangs, the same on a slave for its master. Each is taken as
// failed at its deadline (the I/O time-out, twice it through a slave), and the datastore is
// tried again: through another host when there is one; the hung work, should it end later,
// keeps nothing.
TEST_F(DatastoreLockTest, AnAcquisitionWithoutAnEndFailsAtItsDeadline) {
   // Taken from the owner's settings, so the deadlines below follow the setting if it changes.
   const int64_t timeout = static_cast<int64_t>(owner.settings.lockIOTimeoutUs);
   struct Case {
      const char* what;
      bool throughSlave;
      bool forMaster;
      int64_t deadline;
   };
   const Case cases[] = {
       {"a slave that never answers message 19", true, false, 2 * timeout},
       {"a local acquisition that hangs", false, false, timeout},
       {"a slave's acquisition for its master that hangs", false, true, timeout},
   };
   int n = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A new capture per row, so that the log counts below start from zero each time.
      KelTest::DefaultLogCapture log;
      dsPath = scratch / ("silent" + std::to_string(++n));
      ASSERT_EQ(mkdir(dsPath.c_str(), 0755), 0);
      owner.lockChanges.clear();
      owner.failedAcquires.clear();
      slaveConnection->sent.clear();
      datastore = Make(ClusterDatastore::kTypeNfs);
      // A second host, so that there is somewhere else to go after the first one has failed.
      Ref<RecordingConnection> toOther(new RecordingConnection());
      Ref<ClusterSlave> other = KelClusterTest::MakeSlave(slaveOwner, "host-other", toOther.Get());
      std::string busyPath;
      if (c.throughSlave) {
         datastore->AddMountHost(slave.Get(), true);
         datastore->AddMountHost(other.Get(), true);
         Needed(*datastore);
         Check(*datastore);
         // Neither slave has failed yet, so the test does not assume which is asked. It requires
         // just that one message went out in total.
         ASSERT_EQ(slaveConnection->Bodies(Csi::Cluster::kAcquireDatastoreMsgType).size() +
                       toOther->Bodies(Csi::Cluster::kAcquireDatastoreMsgType).size(),
                   1u);
      } else {
         datastore->SetMountedLocally(true, true);
         Needed(*datastore);
         if (c.forMaster) {
            ASSERT_EQ(
                datastore->StartAcquireForMaster(7, false, false, masterConnection.Get(), busyPath),
                0u);
         } else {
            Check(*datastore);
         }
         // The hang is made by leaving the queue alone: the open has been posted and is not run
         // until the deadline has passed.
         ASSERT_EQ(owner.PostedCount(), 1u) << "the acquisition is queued and stays there";
      }
      // Finds the connection that got message 19, which is the slave that will stay silent. The
      // result is used in the slave row alone.
      const Ref<RecordingConnection> silent =
          slaveConnection->Bodies(Csi::Cluster::kAcquireDatastoreMsgType).empty() ? toOther
                                                                                  : slaveConnection;
      // One microsecond before the deadline. The queue still shows the hung open of the local
      // rows, so a count of 1 there means that nothing was added.
      clock.Advance(c.deadline - 1);
      Check(*datastore);
      EXPECT_EQ(owner.PostedCount(), c.throughSlave ? 0u : 1u) << "nothing new while under way";
      EXPECT_TRUE(owner.lockChanges.empty());
      // 3 is the answer while an acquisition is under way, whoever it is for. In the last row it
      // is even the same master that asks again.
      EXPECT_EQ(datastore->StartAcquireForMaster(8, false, false, masterConnection.Get(), busyPath),
                3u);

      // The deadline fires inside this call. The expectations that follow hold with no further
      // step and no run of the queue.
      clock.Advance(1);
      EXPECT_EQ(log.Count("did not end within"), 1) << log.Text();
      EXPECT_FALSE(datastore->IsLocked());
      if (c.throughSlave) {
         EXPECT_EQ(Released(*silent), std::vector<uint32_t>{1}) << "its acquisition cancelled";
         EXPECT_TRUE(owner.lockChanges.empty());
         // The next step goes through the host that did not fail.
         Check(*datastore);
         // Whichever slave was not asked the first time. The failure is noted against the silent
         // host, so the host without one is preferred.
         const Ref<RecordingConnection> next = silent == toOther ? slaveConnection : toOther;
         EXPECT_EQ(next->Bodies(Csi::Cluster::kAcquireDatastoreMsgType).size(), 1u);
         EXPECT_EQ(silent->Bodies(Csi::Cluster::kAcquireDatastoreMsgType).size(), 1u);
      } else if (c.forMaster) {
         // The owner is handed the failure with the reason ETIMEDOUT, in place of a reply with a
         // list.
         ASSERT_EQ(owner.failedAcquires.size(), 1u);
         EXPECT_EQ(owner.failedAcquires[0].result, ClusterDatastore::kAcquireReadFailed);
         EXPECT_EQ(owner.failedAcquires[0].error, uint32_t(ETIMEDOUT));
         EXPECT_TRUE(owner.lockChanges.empty()) << "the master reports the lock, not the slave";
      } else {
         EXPECT_EQ(States(),
                   std::vector<ClusterManager::LockState>{ClusterManager::LockStateUnknown});
      }
      if (!c.throughSlave) {
         // The hung open ends at last: what it opened is closed again and nothing is held.
         owner.RunPosted();
         EXPECT_EQ(log.Count("ended after its deadline - dropped"), 1);
         EXPECT_FALSE(datastore->IsLocked());
         EXPECT_TRUE(OthersCanOpen());
         // A reply sent now would tell the master that it holds a datastore which this side has
         // already reported as failed.
         EXPECT_EQ(masterConnection->Bodies(Csi::Cluster::kAcquireDatastoreReplyType).size(), 0u);
         if (c.forMaster) {
            EXPECT_EQ(
                datastore->StartAcquireForMaster(9, false, false, masterConnection.Get(), busyPath),
                0u)
                << "the master's next acquisition is taken";
         } else {
            // The time-out is an I/O error of the datastore: tried again after the retry time.
            clock.Advance(static_cast<int64_t>(owner.settings.ioRetryTimeUs));
            Check(*datastore);
            EXPECT_EQ(owner.PostedCount(), 1u);
         }
      }
      datastore->ResetMountHosts();
      owner.RunPosted();
      // The master's connection serves all rows, and the count of replies above is taken as an
      // absolute number.
      masterConnection->sent.clear();
   }
}

TEST_F(DatastoreLockTest, SlaveSideHoldsForTheMaster) {
   datastore->SetMountedLocally(true, true);
   std::string busyPath;
   // The call only starts the acquisition. 0 means it was queued; the outcome reaches the master
   // later, once the queue has run.
   ASSERT_EQ(datastore->StartAcquireForMaster(7, false, false, masterConnection.Get(), busyPath),
             0u);
   EXPECT_EQ(datastore->StartAcquireForMaster(8, false, false, masterConnection.Get(), busyPath),
             3u);
   // A refusal because of work under way also names the datastore that is busy.
   EXPECT_EQ(busyPath, dsPath);
   owner.RunPosted();
   const auto replies = masterConnection->Bodies(Csi::Cluster::kAcquireDatastoreReplyType);
   ASSERT_EQ(replies.size(), 1u);
   Csi::Cluster::AcquireDatastoreReplyBody reply;
   ASSERT_EQ(Csi::Cluster::DecodeAcquireDatastoreReply(replies[0].data(), replies[0].size(), reply),
             LockMessageCheck::kAccepted);
   EXPECT_EQ(reply.result, 0u);
   EXPECT_EQ(reply.path, dsPath);
   EXPECT_TRUE(reply.slots.empty());
   EXPECT_TRUE(owner.lockChanges.empty()) << "the master reports the lock, not the slave";
   EXPECT_FALSE(OthersCanOpen());

   // The lock lost on disk: message 23 to the master, then the release.
   control.Write("lost " + ListPath() + "\n");
   platform.Fail(FaultyFilePlatform::kFsync, EIO, 1);
   // 30 s after the acquisition the verification is due; CheckLockTimers() queues it and the run
   // of the queue carries it out.
   clock.Advance(30 * kSecond);
   datastore->CheckLockTimers();
   owner.RunPosted();
   const auto lost = masterConnection->Bodies(Csi::Cluster::kLostLockMsgType);
   ASSERT_EQ(lost.size(), 1u);
   Csi::Cluster::LostLockBody lostBody;
   ASSERT_EQ(Csi::Cluster::DecodeLostLock(lost[0].data(), lost[0].size(), lostBody),
             LockMessageCheck::kAccepted);
   // The slave side repeats the number the master chose. The master compares it with its current
   // acquisition, so news about an older hold can be told apart.
   EXPECT_EQ(lostBody.instanceId, 7u) << "the master's acquisition";
   EXPECT_FALSE(datastore->IsLocked());
   EXPECT_EQ(Released(*masterConnection), std::vector<uint32_t>{7});
   EXPECT_TRUE(OthersCanOpen());

   // A list held elsewhere: the failure reply, nothing held.
   KelClusterTest::FileHolderChild other(ListPath(), kLockFlags);
   ASSERT_EQ(other.OpenResult(), 0);
   // Returns 0 even though the list is held elsewhere: the conflict shows when the queued open
   // runs, not when it is accepted.
   ASSERT_EQ(datastore->StartAcquireForMaster(9, false, false, masterConnection.Get(), busyPath),
             0u);
   owner.RunPosted();
   ASSERT_EQ(owner.failedAcquires.size(), 1u);
   EXPECT_EQ(owner.failedAcquires[0].result, 5u);
   EXPECT_EQ(owner.failedAcquires[0].error, uint32_t(EBUSY));
   EXPECT_FALSE(datastore->IsLocked());
   // Still the one reply of the first acquisition. The failure went to the owner's failedAcquires
   // instead.
   EXPECT_EQ(masterConnection->Bodies(Csi::Cluster::kAcquireDatastoreReplyType).size(), 1u);
}

TEST_F(DatastoreLockTest, VerificationFollowsTheLibraryDelay) {
   // One delay that the library supplies, and -1 for a library that gives none, where the period
   // falls back to 30 s.
   for (const int64_t delayMs : {int64_t(5000), int64_t(-1)}) {
      SCOPED_TRACE(delayMs);
      control.Write("delay " + std::to_string(delayMs) + "\n");
      dsPath = scratch / ("ds" + std::to_string(delayMs));
      ASSERT_EQ(mkdir(dsPath.c_str(), 0755), 0);
      datastore = Make(ClusterDatastore::kTypeNfs);
      WriteListWithVm();
      LockLocally();
      // The first verification comes 30 s after the lock with both delays. The library's own delay
      // sets the time from that one to the next.
      clock.Advance(30 * kSecond);
      Step(*datastore); // the first verification
      // Milliseconds to microseconds: 5000 * 1000 = 5000000, which is 5 s. For -1 the fixed 30 s
      // are used.
      const int64_t period = delayMs < 0 ? 30 * kSecond : delayMs * 1000;
      // One microsecond short of the period and then exactly on it, which pins the limit down as
      // inclusive.
      clock.Advance(period - 1);
      Check(*datastore);
      EXPECT_EQ(owner.PostedCount(), 0u) << "not yet due";
      clock.Advance(1);
      Check(*datastore);
      EXPECT_EQ(owner.PostedCount(), 1u);
      owner.RunPosted();
      EXPECT_TRUE(datastore->IsLocked());
      datastore->ResetMountHosts();
      owner.RunPosted();
   }
}

TEST_F(DatastoreLockTest, HangingIoIsGivenUpOnlyPastTheVerifyTime) {
   KelTest::DefaultLogCapture log;
   WriteListWithVm();
   LockLocally();
   // An I/O starts 10 s after the acquisition and hangs; the verification is due at 30 s.
   clock.Advance(10 * kSecond);
   datastore->GetProtectedListInfo()->ioCount = 1;
   // The counts are raised by hand and no I/O stands behind them, so to the record this looks like
   // an I/O that does not end.
   datastore->GetProtectedListInfo()->ioStartTime = clock.Now();
   // Now 10 + 15 = 25 s after the acquisition, and the I/O is 15 s old. It has passed its own
   // time-out, but the lock was confirmed recently enough to keep.
   clock.Advance(15 * kSecond);
   Check(*datastore);
   EXPECT_TRUE(datastore->IsLocked()) << "past the I/O time-out, before the verify time";
   EXPECT_TRUE(owner.lockChanges.empty());
   // At 30 s the verification is due and cannot be trusted to get through behind the hanging I/O.
   // That I/O is 30 - 10 = 20 s old, the number in the log line below.
   clock.Advance(5 * kSecond);
   Check(*datastore);
   // Given up: reported unlocked at once; the file is closed when the hanging I/O ends.
   EXPECT_EQ(States(), std::vector<ClusterManager::LockState>{ClusterManager::LockStateUnlocked});
   EXPECT_TRUE(datastore->IsReleasePending());
   EXPECT_EQ(log.Count("[ClusterDatastore::CheckIOTimeout] io to datastore " + dsPath +
                       " still pending after 20 seconds - releasing the datastore"),
             1);
}

TEST_F(DatastoreLockTest, LockQuery) {
   struct Case {
      const char* what;
      uint32_t type;
      std::function<void(DatastoreLockTest&)> prepare;
      ClusterManager::LockState state;
   };
   const Case cases[] = {
       {"no list", ClusterDatastore::kTypeNfs, [](DatastoreLockTest&) {},
        ClusterManager::LockStateUnlocked},
       {"held here", ClusterDatastore::kTypeNfs, [](DatastoreLockTest& t) { t.LockLocally(); },
        ClusterManager::LockStateLocked},
       {"held by another process", ClusterDatastore::kTypePlyx,
        [](DatastoreLockTest& t) {
           t.MakeDirectory();
           ASSERT_EQ(t.datastore->CreateProtectedListFile(t.ListPath()), 0);
           t.holder.reset(new KelClusterTest::FileHolderChild(t.ListPath(), kLockFlags));
           ASSERT_EQ(t.holder->OpenResult(), 0);
        },
        ClusterManager::LockStateBusy},
       {"no datastore", ClusterDatastore::kTypeNfs,
        [](DatastoreLockTest& t) { t.dsPath += "/missing"; }, ClusterManager::LockStateUnknown},
   };
   int n = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      dsPath = scratch / ("ds" + std::to_string(++n));
      ASSERT_EQ(mkdir(dsPath.c_str(), 0755), 0);
      datastore = Make(c.type);
      c.prepare(*this);
      // The row that holds the lock must be asked through the record that holds it. The others get
      // a fresh record, which knows nothing of the preparation and picks up a dsPath that the row
      // has changed.
      datastore = c.state == ClusterManager::LockStateLocked ? datastore : Make(c.type);
      std::vector<ClusterManager::LockState> answers;
      // The callback refers to `answers`, which therefore has to outlive the queued check. The
      // queue is run below, within the same pass of the loop.
      datastore->CheckIfLocked([&answers](const std::string&, ClusterManager::LockState state) {
         answers.push_back(state);
      });
      EXPECT_TRUE(answers.empty()) << "the check runs as I/O";
      owner.RunPosted();
      EXPECT_EQ(answers, std::vector<ClusterManager::LockState>{c.state});
      // Ends the other process and its hold on the list before the record is reset.
      holder.reset();
      datastore->ResetMountHosts();
      owner.RunPosted();
   }
}

TEST_F(DatastoreLockTest, KessaDatastoreIsLockedWhileReachable) {
   datastore = Make(ClusterDatastore::kTypeKessa);
   datastore->SetMountedLocally(true, true);
   // No VM has been named, yet the lock is taken: for this type being reachable is enough, and no
   // protected list decides it.
   Step(*datastore);
   EXPECT_TRUE(datastore->IsLocked());
   EXPECT_EQ(States(), std::vector<ClusterManager::LockState>{ClusterManager::LockStateLocked});
   EXPECT_FALSE(std::ifstream(Directory()).good()) << "no files on a Kessa datastore";

   datastore->SetAccessible(false);
   clock.Advance(30 * kSecond);
   Step(*datastore);
   // Losing access is recorded as an I/O error while the lock itself stays, unlike a file lock,
   // which is released when its host loses access.
   EXPECT_EQ(datastore->GetIOError(), 1u);
   EXPECT_TRUE(datastore->IsLocked());
}

// Which host the next acquisition goes through: "local" (queued here), a slave's host id (its
// message 19), or "" (no host).
TEST_F(DatastoreLockTest, MountHostSelectionOrder) {
   struct Case {
      const char* what;
      uint32_t type;
      bool local;
      // Failure times (0: none) and liveness of the local entry and slaves "a" and "b".
      int64_t localFailAgo;
      // The slaves' failure times are absolute clock values, so the smaller one is the older. The
      // local one above is given as an age and subtracted from the current time.
      uint64_t aFail;
      uint64_t bFail;
      bool aLive;
      std::string chosen;
   };
   const int64_t timeout = static_cast<int64_t>(owner.settings.datastoreErrorTimeoutUs);
   // In the second row the local failure is exactly as old as the time-out and still counts, so
   // slave a without a failure wins. One microsecond more and it is forgotten, and this host is
   // first again. Between failures at 5 and 3 the older one, 3, wins, which is b.
   const Case cases[] = {
       {"local without failure beats everyone", ClusterDatastore::kTypeNfs, true, 0, 0, 0, true,
        "local"},
       {"local failure at exactly the error time-out stays", ClusterDatastore::kTypeNfs, true,
        timeout, 0, 3, true, "a"},
       {"local failure older than the error time-out is forgotten", ClusterDatastore::kTypeNfs,
        true, timeout + 1, 0, 0, true, "local"},
       {"the older of two failures", ClusterDatastore::kTypeNfs, false, 0, 5, 3, true, "b"},
       {"a host that never failed before one that did", ClusterDatastore::kTypeNfs, false, 0, 0, 3,
        true, "a"},
       {"a slave that is not Live is never chosen", ClusterDatastore::kTypeNfs, false, 0, 0, 3,
        false, "b"},
       {"Kessa not mounted here has no proxy", ClusterDatastore::kTypeKessa, false, 0, 0, 0, true,
        ""},
   };
   int n = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      dsPath = scratch / ("ds" + std::to_string(++n));
      ASSERT_EQ(mkdir(dsPath.c_str(), 0755), 0);
      datastore = Make(c.type);
      Ref<RecordingConnection> toA(new RecordingConnection());
      Ref<RecordingConnection> toB(new RecordingConnection());
      Ref<ClusterSlave> a = KelClusterTest::MakeSlave(slaveOwner, "a", toA.Get());
      Ref<ClusterSlave> b = KelClusterTest::MakeSlave(slaveOwner, "b", toB.Get());
      if (!c.aLive) {
         // The row depends on this change of state: a has no failure and would otherwise be
         // preferred to b, which failed at 3.
         a->MarkUnreachableOrDead();
         ASSERT_NE(a->GetState(), ClusterSlave::SlaveState::Live);
      }
      datastore->AddMountHost(a.Get(), true);
      datastore->AddMountHost(b.Get(), true);
      Ref<ClusterDatastore::RemoteMountHost> host;
      ASSERT_TRUE(datastore->GetMountHost("a", host));
      // GetMountHost() hands out the record's own entry, so what is written here takes part in the
      // selection below.
      host->ioFailTime = c.aFail;
      ASSERT_TRUE(datastore->GetMountHost("b", host));
      host->ioFailTime = c.bFail;
      if (c.local) {
         datastore->SetMountedLocally(true, true);
         ASSERT_TRUE(datastore->GetMountHost(owner.hostId, host));
         // The local mount is kept under this host's own id among the other mount hosts, so it is
         // looked up in the same way.
         if (c.localFailAgo != 0) {
            host->ioFailTime = clock.Now() - static_cast<uint64_t>(c.localFailAgo);
            host->ioErr = EIO;
         }
      }
      Needed(*datastore);
      Check(*datastore);
      // The answer is put together from every place an acquisition could go. If two were started
      // the text would be something like "ab" or "locala" and match no row.
      std::string chosen = owner.PostedCount() == 1 ? "local" : "";
      for (const auto& [id, connection] : {std::pair{"a", toA}, std::pair{"b", toB}}) {
         if (!connection->Bodies(Csi::Cluster::kAcquireDatastoreMsgType).empty()) {
            chosen += id;
         }
      }
      EXPECT_EQ(chosen, c.chosen);
      datastore->ResetMountHosts();
      owner.RunPosted();
   }
}

TEST_F(DatastoreLockTest, AccessibilityChanges) {
   datastore->AddMountHost(slave.Get(), false);
   // The slave was added as not accessible, so this is a real change and is counted. The same call
   // again finds the value already set.
   datastore->ChangeAccessibility("host-remote", true);
   EXPECT_EQ(owner.compatListChanges, 1) << "false to true";
   datastore->ChangeAccessibility("host-remote", true);
   datastore->ChangeAccessibility("nobody", true);
   EXPECT_EQ(owner.compatListChanges, 1) << "no change, or no such mount host";

   // Losing the slave that holds the lock releases it, and posts nothing.
   LockThroughSlave(*slave);
   datastore->ChangeAccessibility("host-remote", false);
   EXPECT_FALSE(datastore->IsLocked());
   EXPECT_EQ(owner.compatListChanges, 1);

   // This host without a local entry: only the record's flag changes.
   datastore->ChangeAccessibility("", true);
   EXPECT_EQ(owner.compatListChanges, 2);
   // The one entry is the slave's: setting the flag for this host must not create a local mount
   // host, or acquisitions would try to go through a mount that does not exist.
   EXPECT_EQ(datastore->GetMountHostCount(), 1u);
}

TEST_F(DatastoreLockTest, Dump) {
   Ref<Pelion::StringWriter> brief = Pelion::NewStringWriter();
   datastore->Dump(*brief, true, "> ");
   // The prefix is put before each line, not just the first, so that the text can be nested in a
   // larger dump.
   EXPECT_EQ(brief->GetString(), "> Datastore @ path " + dsPath +
                                     "\n>    locked=false acquiring=false release=false\n");

   LockThroughSlave(*slave);
   Ref<Pelion::StringWriter> full = Pelion::NewStringWriter();
   datastore->Dump(*full, false, "");
   // The whole text is compared, so a new field or a change in spacing has to be made here as
   // well. The log tells where the datastore is held by naming the slave it is proxied through.
   EXPECT_EQ(full->GetString(),
             "Datastore @ path " + dsPath + "\n" +
                 "   locked=true acquiring=false release=false lastAcquireTryTime=0\n"
                 "   ioError=0 ioFailTime=0 lastIOError=0 lastIOFailTime=0 \n"
                 "    _ioFailSlave= _ioSuccessSlave=host-remote\n"
                 "   mountHosts:\n"
                 "      host-remote(Live): hbCheckInProgress false isAccessible true ioFailTime 0 "
                 "ioErr 0\n"
                 "   protected list @ :\n"
                 "      ioCount=0 trackingProtectionChanges=false\n"
                 "      Proxying datastore through slave host-remote\n"
                 "      protectedList:\n"
                 "         [/ds/vm1/vm1.cfg] index=1\n");
}

// Protection over the protected list this host holds, one scenario a row, each on a freshly
// locked datastore whose list names vm1 (version 1).
TEST_F(DatastoreLockTest, ProtectionChanges) {
   using Map = std::unordered_map<std::string, bool>;
   const auto send = [](DatastoreLockTest& t, int64_t version, bool full, const Map& vms) {
      Ref<ClusterDatastore::BRLProtectList> list(
          new ClusterDatastore::BRLProtectList(version, full));
      list->vms = vms;
      // Setting the list records the wish, and the step that follows compares it with what is on
      // disk and writes the difference. After send() the table in memory and the file can both be
      // examined.
      t.datastore->SetBRLProtectList(list.Get());
      t.Step(*t.datastore);
   };
   const auto slotOf = [](DatastoreLockTest& t, const std::string& cfgPath) -> int {
      const auto image = t.datastore->GetProtectedListInfo();
      const auto found = image->pathMap.find(cfgPath);
      // -1 for a VM without a slot. Slot numbers start at 0, so 0 is a real place and must not be
      // read as "none".
      return found == image->pathMap.end() ? -1 : static_cast<int>(found->second);
   };
   const auto fileSize = [](DatastoreLockTest& t) {
      struct stat status;
      return stat(t.ListPath().c_str(), &status) == 0 ? status.st_size : -1;
   };
   const std::string vm1 = "/ds/vm1/vm1.cfg";
   struct Case {
      const char* what;
      std::function<void(DatastoreLockTest&)> run;
   };
   const Case cases[] = {
       {"a full list without a recorded VM unprotects it; an incremental one does not",
        [&](DatastoreLockTest& t) {
           // An incremental list: vm1 is not in it and keeps slot 0, and vm2 gets the next slot.
           // The full list that follows leaves vm1 out as well, and there its absence means
           // unprotect.
           send(t, 2, false, {{"/ds/vm2/vm2.cfg", true}});
           EXPECT_EQ(slotOf(t, vm1), 0);
           EXPECT_EQ(slotOf(t, "/ds/vm2/vm2.cfg"), 1);
           send(t, 3, true, {{"/ds/vm2/vm2.cfg", true}});
           EXPECT_EQ(slotOf(t, vm1), -1);
           EXPECT_EQ(slotOf(t, "/ds/vm2/vm2.cfg"), 1);
        }},
       {"older requests are ignored, a protect as out of order",
        [&](DatastoreLockTest& t) {
           // Changed settings: the protect at version 5 is written.
           t.owner.inventory[vm1].memReservation = 11;
           send(t, 5, true, {{vm1, true}});
           KelTest::DefaultLogCapture log;
           send(t, 4, false, {{vm1, true}});
           EXPECT_EQ(log.Count("Out of order protect request!!"), 1);
           send(t, 4, false, {{vm1, false}});
           // Version 4 is below the slot's 5, so the unprotect is ignored too, though without the
           // log line that the protect gives.
           EXPECT_EQ(slotOf(t, vm1), 0);
           EXPECT_EQ(t.datastore->GetProtectedListInfo()->slots[0]->version, 5);
        }},
       {"an unprotect of a VM neither recorded nor pending is dropped",
        [&](DatastoreLockTest& t) {
           KelTest::DefaultLogCapture log;
           send(t, 2, false, {{"/ds/none/none.cfg", false}});
           EXPECT_EQ(log.Count("[ClusterDatastore::ReconcileBRLProtectList] New unprotected vm "
                               "/ds/none/none.cfg isn't protected - dropping"),
                     1);
        }},
       {"a protect matching the inventory writes nothing",
        [&](DatastoreLockTest& t) {
           // Taken as a starting count, because creating and locking the list has already written
           // to the platform.
           const int writes = t.platform.Count(FaultyFilePlatform::kWrite);
           send(t, 2, true, {{vm1, true}});
           EXPECT_EQ(t.platform.Count(FaultyFilePlatform::kWrite), writes + 1)
               << "only the header, for the list's new version";
           // The slot was not rewritten, so it keeps the version of the request that filled it,
           // while the header moves on to 2.
           EXPECT_EQ(t.datastore->GetProtectedListInfo()->slots[0]->version, 1);
           Ref<Pelion::StringWriter> dump = Pelion::NewStringWriter();
           t.datastore->Dump(*dump, true, "");
           EXPECT_EQ(dump->GetString().find("protectUpdateMap"), std::string::npos)
               << "the change is retired";
        }},
       {"a memory change clears the overhead; no flash-cache value keeps it",
        [&](DatastoreLockTest& t) {
           // The inventory supplies 10, 20, 30 and 40 for memory, CPU, overhead and cache. Only
           // memory is given here: it becomes 512, the overhead of 30 no longer fits and is
           // cleared, and 20 and 40 stay because empty arguments mean no change.
           t.datastore->ChangeProtectedVmState(vm1, Csi::Cluster::TriState<int64_t>(int64_t(512)),
                                               {}, {}, {});
           t.Step(*t.datastore);
           const auto& state = *t.datastore->GetProtectedListInfo()->slots[0];
           EXPECT_EQ(state.memReservation, Pelion::Optional<int64_t>(512));
           EXPECT_EQ(state.cpuReservation, Pelion::Optional<int64_t>(20));
           EXPECT_FALSE(state.staticMemOverhead.IsSet());
           EXPECT_EQ(state.GlintCacheReservation, Pelion::Optional<int64_t>(40));
        }},
       {"a path of 513 bytes is refused, one of 512 written",
        [&](DatastoreLockTest& t) {
           // 1 + 511 = 512 bytes, the longest path that is accepted; the added "x" makes 513.
           const std::string longest = "/" + std::string(511, 'p');
           KelTest::DefaultLogCapture log;
           send(t, 2, false, {{longest + "x", true}, {longest, true}});
           EXPECT_EQ(log.Count("[ClusterDatastore::StartProtect] cfgpath too long (513 > 512)"), 1);
           EXPECT_EQ(slotOf(t, longest + "x"), -1);
           EXPECT_NE(slotOf(t, longest), -1) << "the refusal does not hold up the batch";
           t.Step(*t.datastore);
           EXPECT_EQ(log.Count("cfgpath too long"), 1) << "dropped, not retried";
        }},
       {"two new VMs take two slots; a freed slot is taken next",
        [&](DatastoreLockTest& t) {
           send(t, 2, false, {{"/ds/a/a.cfg", true}, {"/ds/b/b.cfg", true}});
           const int a = slotOf(t, "/ds/a/a.cfg");
           const int b = slotOf(t, "/ds/b/b.cfg");
           EXPECT_NE(a, b);
           // The requests come from an unordered map, so either VM may be first. What is certain
           // is that the two slots differ and that the lower is 1, right after vm1 in slot 0.
           EXPECT_EQ(std::min(a, b), 1);
           // One header and three slots.
           EXPECT_EQ(fileSize(t), 4 * 1024);
           send(t, 3, false, {{vm1, false}});
           EXPECT_EQ(slotOf(t, vm1), -1);
           send(t, 4, false, {{"/ds/c/c.cfg", true}});
           // Unprotecting vm1 frees slot 0, and the next VM fills that gap instead of being added
           // at the end. The file therefore stays at four blocks.
           EXPECT_EQ(slotOf(t, "/ds/c/c.cfg"), 0);
           EXPECT_EQ(fileSize(t), 4 * 1024);
        }},
   };
   int n = 0;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      dsPath = scratch / ("ds" + std::to_string(++n));
      ASSERT_EQ(mkdir(dsPath.c_str(), 0755), 0);
      datastore = Make(ClusterDatastore::kTypeNfs);
      // Has to be set before the lock is taken, because the first protect copies these settings
      // into vm1's slot and the rows compare against them.
      owner.inventory[vm1] = {10, 20, 30, 40};
      LockLocally();
      ASSERT_EQ(slotOf(*this, vm1), 0);
      c.run(*this);
      datastore->ResetMountHosts();
      owner.RunPosted();
   }
}

// The master's record locks and protects through a slave whose record of the same datastore
// holds the file: every message crosses between the two records as their cluster managers
// would hand it on.
struct ThroughSlaveProtectionTest : DatastoreLockTest {
   void SetUp() override {
      DatastoreLockTest::SetUp();
      // A second record of the same path, standing for the slave's process. Both records share one
      // owner, so a single RunPosted() runs the work of either.
      slaveSide = Make(ClusterDatastore::kTypeNfs);
      slaveSide->SetMountedLocally(true, true);
      datastore->AddMountHost(slave.Get(), true);
      Needed(*datastore);
      Check(*datastore);
      std::string busy;
      // The same instance id 1 that the master's record gave to its first acquisition, so later
      // messages between the two refer to the same hold.
      ASSERT_EQ(slaveSide->StartAcquireForMaster(1, false, false, masterConnection.Get(), busy),
                0u);
      owner.RunPosted();
      const auto replies = masterConnection->Bodies(Csi::Cluster::kAcquireDatastoreReplyType);
      ASSERT_EQ(replies.size(), 1u);
      Csi::Cluster::AcquireDatastoreReplyBody reply;
      ASSERT_EQ(
          Csi::Cluster::DecodeAcquireDatastoreReply(replies[0].data(), replies[0].size(), reply),
          LockMessageCheck::kAccepted);
      // The slave side's reply is carried over by hand. Once it is accepted the master's record
      // turns to vm1, and its first batch is waiting on the connection when SetUp() ends; the
      // tests start by delivering it.
      ASSERT_EQ(datastore->SlaveDatastoreAcquireComplete(
                    slaveConnection.Get(), 0, 0, dsPath,
                    ClusterDatastore::MakeImageFromReply(reply).Get()),
                0u);
      owner.RunPosted();
   }
   // The last batch the master sent, as text.
   std::string Batch() {
      const auto sent = slaveConnection->Bodies(Csi::Cluster::kProtectionChangeMsgType);
      // The last batch since the connection's record was cleared. If nothing new was sent, an
      // already delivered batch comes back, so a test that asks whether one was sent has to clear
      // `sent` first.
      return sent.empty() ? "" : std::string(sent.back().begin(), sent.back().end());
   }
   // Hands a batch to the slave side and its reply, if any, back to the master; whether one
   // came.
   bool Deliver(const std::string& batch) {
      // Cleared so that the first reply found below belongs to this batch.
      masterConnection->sent.clear();
      Ref<ClusterDatastore::MsgStream> stream(
          new ClusterDatastore::MsgStream(batch, masterConnection.Get()));
      std::string path;
      // The path is the first thing in the stream and names the record to go to. The record
      // expects it to have been read already and goes on from the next field.
      EXPECT_TRUE(Csi::ReadString(stream->stream, path));
      EXPECT_TRUE(slaveSide->BeginRemoteProtectionChange(masterConnection.Get(), stream));
      owner.RunPosted();
      const auto replies = masterConnection->Bodies(Csi::Cluster::kProtectionChangeReplyType);
      if (replies.empty()) {
         // A batch that was refused gets no reply, so the master's record is not touched and
         // lastReply keeps its old text.
         return false;
      }
      // Kept in full, path included, before the stream consumes it, so that tests can compare the
      // exact text.
      lastReply.assign(replies[0].begin(), replies[0].end());
      std::istringstream in(lastReply);
      EXPECT_TRUE(Csi::ReadString(in, path));
      datastore->SlaveProtectedListWriteComplete(slaveConnection.Get(), in);
      // The second run is for the master's side, which finishes its own bookkeeping after the
      // reply.
      owner.RunPosted();
      return true;
   }
   int SlotOf(ClusterDatastore& record, const std::string& cfgPath) {
      const auto image = record.GetProtectedListInfo();
      // Once a record has released the datastore it has no table. That is reported as a failure
      // here instead of following a null reference.
      if (!image) {
         ADD_FAILURE() << "not locked";
         return -1;
      }
      const auto found = image->pathMap.find(cfgPath);
      return found == image->pathMap.end() ? -1 : static_cast<int>(found->second);
   }
   Ref<ClusterDatastore::BRLProtectList> List(int64_t version, std::vector<std::string> vms) {
      Ref<ClusterDatastore::BRLProtectList> list(
          new ClusterDatastore::BRLProtectList(version, false));
      for (const auto& vm : vms) {
         list->vms[vm] = true;
      }
      return list;
   }

   Ref<ClusterDatastore> slaveSide;
   std::string lastReply;
};

TEST_F(ThroughSlaveProtectionTest, ProtectUpdateUnprotectEndToEnd) {
   const std::string vm1 = "/ds/vm1/vm1.cfg";
   ASSERT_TRUE(Deliver(Batch()));
   // The path with its length in front, then the status, where 1 means that the whole batch was
   // written.
   EXPECT_EQ(lastReply, std::to_string(dsPath.size()) + " " + dsPath + " 1");
   EXPECT_EQ(SlotOf(*datastore, vm1), 0);
   EXPECT_EQ(SlotOf(*slaveSide, vm1), 0);
   struct stat status;
   ASSERT_EQ(stat(ListPath().c_str(), &status), 0);
   EXPECT_EQ(status.st_size, 2048);

   // A settings change, then the unprotect, each one batch through the slave.
   datastore->ChangeProtectedVmState(vm1, Csi::Cluster::TriState<int64_t>(int64_t(64)), {}, {}, {});
   Step(*datastore);
   ASSERT_TRUE(Deliver(Batch()));
   EXPECT_EQ(slaveSide->GetProtectedListInfo()->slots[0]->memReservation,
             Pelion::Optional<int64_t>(64));
   Ref<ClusterDatastore::BRLProtectList> none(new ClusterDatastore::BRLProtectList(2, false));
   // An incremental list has to name the VM with false, since leaving it out would change nothing.
   none->vms[vm1] = false;
   datastore->SetBRLProtectList(none.Get());
   Step(*datastore);
   ASSERT_TRUE(Deliver(Batch()));
   EXPECT_EQ(SlotOf(*datastore, vm1), -1);
   EXPECT_EQ(SlotOf(*slaveSide, vm1), -1);
   EXPECT_TRUE(datastore->IsLocked());
}

TEST_F(ThroughSlaveProtectionTest, AFailedSlotWriteIsReportedWithTheGoodCount) {
   ASSERT_TRUE(Deliver(Batch()));
   datastore->SetBRLProtectList(List(2, {"/ds/a/a.cfg", "/ds/b/b.cfg", "/ds/c/c.cfg"}).Get());
   Step(*datastore);
   // Kept before the fault is set, so that the fault hits the slave's writing and not the making
   // of the batch.
   const std::string batch = Batch();
   // The second slot write fails on the slave.
   platform.Fail(FaultyFilePlatform::kWrite, EIO, 1, 1);
   ASSERT_TRUE(Deliver(batch));
   // Status 0 for failure, then the error number, EIO being 5 on Linux, then 1 as the number of
   // records written before it.
   EXPECT_EQ(lastReply, std::to_string(dsPath.size()) + " " + dsPath + " 0 5 1");
   // Released at once (no I/O left): the unlock names what was finished and what is pending.
   EXPECT_FALSE(datastore->IsLocked());
   ASSERT_FALSE(owner.lockChanges.empty());
   const auto& unlock = owner.lockChanges.back();
   EXPECT_EQ(unlock.state, ClusterManager::LockStateUnlocked);
   int finished = 0;
   int pending = 0;
   // Which VM was written first depends on the order of a map, so the VMs are counted and not
   // named: 1 finished and 2 pending make up the three. A pending one must not be lost, or nobody
   // would protect it at the next acquisition.
   for (const std::string vm : {"/ds/a/a.cfg", "/ds/b/b.cfg", "/ds/c/c.cfg"}) {
      finished += static_cast<int>(unlock.protectedVms.count(vm));
      pending += static_cast<int>(unlock.pendingProtects.count(vm));
   }
   EXPECT_EQ(finished, 1) << "only the record written before the failure";
   EXPECT_EQ(pending, 2);
}

// A batch the slave's connection refuses ends that remote I/O and gives the datastore up; the
// protect waits for the next acquisition.
TEST_F(ThroughSlaveProtectionTest, ABatchThatCannotBeSentReleasesTheDatastore) {
   ASSERT_TRUE(Deliver(Batch()));
   ASSERT_TRUE(datastore->IsLocked());
   // Set after the first batch, so the lock and vm1's protection are complete and just the next
   // send fails.
   slaveConnection->failWrites = true;
   KelTest::DefaultLogCapture log;
   datastore->SetBRLProtectList(List(2, {"/ds/vm1/vm1.cfg", "/ds/a/a.cfg"}).Get());
   Step(*datastore);
   EXPECT_EQ(log.Count("Failed sending request to slave: "), 1) << log.Text();
   EXPECT_FALSE(datastore->IsLocked());
   // The count raised for the failed send has gone down again. Had it stayed up, the release would
   // wait for a reply to a batch that was not sent.
   EXPECT_FALSE(datastore->IsReleasePending());
   ASSERT_FALSE(owner.lockChanges.empty());
   const auto& unlock = owner.lockChanges.back();
   EXPECT_EQ(unlock.state, ClusterManager::LockStateUnlocked);
   EXPECT_EQ(unlock.pendingProtects.count("/ds/a/a.cfg"), 1u);
}

// A slave that stays Live but never answers a batch: at twice the I/O time-out the batch has
// failed as an I/O error, the datastore is given up and the protect waits for the next
// acquisition; the reply, should it come later, changes nothing.
TEST_F(ThroughSlaveProtectionTest, ABatchTheSlaveNeverAnswersFailsAtTwiceTheIoTimeout) {
   ASSERT_TRUE(Deliver(Batch()));
   ASSERT_TRUE(datastore->IsLocked());
   const int64_t timeout = static_cast<int64_t>(owner.settings.lockIOTimeoutUs);
   KelTest::DefaultLogCapture log;
   // Starts the count of batches and releases at zero, so that the batch that set up vm1 does not
   // enter into it.
   slaveConnection->sent.clear();
   datastore->SetBRLProtectList(List(2, {"/ds/vm1/vm1.cfg", "/ds/a/a.cfg"}).Get());
   Step(*datastore);
   const std::string batch = Batch();
   ASSERT_FALSE(batch.empty());

   clock.Advance(2 * timeout - 1);
   // A further step just before the deadline: the waiting batch blocks another one, even though
   // the VM is still unprotected.
   Step(*datastore);
   EXPECT_TRUE(datastore->IsLocked());
   EXPECT_EQ(slaveConnection->Bodies(Csi::Cluster::kProtectionChangeMsgType).size(), 1u)
       << "no second batch while one is under way";
   EXPECT_TRUE(Released(*slaveConnection).empty());

   // As with acquisitions, the deadline fires while the clock is advanced, so the release is
   // complete without another step.
   clock.Advance(1);
   EXPECT_EQ(log.Count("did not end within"), 1) << log.Text();
   EXPECT_EQ(log.Count("No reply from slave host-remote for the protection changes of datastore " +
                       dsPath),
             1)
       << log.Text();
   EXPECT_FALSE(datastore->IsLocked());
   EXPECT_FALSE(datastore->IsReleasePending());
   EXPECT_EQ(Released(*slaveConnection).size(), 1u) << "the slave gives its hold up";
   ASSERT_FALSE(owner.lockChanges.empty());
   const auto& unlock = owner.lockChanges.back();
   EXPECT_EQ(unlock.state, ClusterManager::LockStateUnlocked);
   EXPECT_EQ(unlock.pendingProtects.count("/ds/a/a.cfg"), 1u);

   const size_t changes = owner.lockChanges.size();
   // The release sent above was not handed to slaveSide, so that record still holds the file and
   // works on the batch. Whether a reply comes is not checked; what counts is that the master's
   // state does not move.
   Deliver(batch);
   EXPECT_FALSE(datastore->IsLocked());
   EXPECT_EQ(owner.lockChanges.size(), changes) << "the late reply is no second release";
}

// A batch whose preparation throws before it is sent ends its I/O there: the next pass sends
// the changes, where a count left raised would hold every later batch and the release.
TEST_F(ThroughSlaveProtectionTest, ABatchThatThrowsBeforeItsSendEndsItsIo) {
   ASSERT_TRUE(Deliver(Batch()));
   KelTest::DefaultLogCapture log;
   slaveConnection->sent.clear();
   // Makes the lookup of a VM's settings throw, which happens while the batch is being prepared
   // and the I/O already counts as started.
   owner.inventoryThrows = true;
   datastore->SetBRLProtectList(List(2, {"/ds/vm1/vm1.cfg", "/ds/a/a.cfg"}).Get());
   Step(*datastore);
   EXPECT_EQ(
       log.Count("Protection changes of datastore " + dsPath + " failed: inventory lookup failed"),
       1)
       << log.Text();
   // Empty because `sent` was cleared above; otherwise the first batch would be found.
   EXPECT_TRUE(Batch().empty());
   EXPECT_EQ(datastore->GetProtectedListInfo()->ioCount, 0);

   owner.inventoryThrows = false;
   // No new list is set: the change was kept after the exception and this step picks it up again.
   Step(*datastore);
   ASSERT_TRUE(Deliver(Batch()));
   // Both sides have to agree on the slot, since a later unprotect or update refers to the place
   // in the table.
   EXPECT_EQ(SlotOf(*datastore, "/ds/a/a.cfg"), SlotOf(*slaveSide, "/ds/a/a.cfg"));
   EXPECT_NE(SlotOf(*datastore, "/ds/a/a.cfg"), -1);
   EXPECT_EQ(datastore->GetProtectedListInfo()->ioCount, 0);
}

TEST_F(ThroughSlaveProtectionTest, MalformedBatchesAreRefused) {
   ASSERT_TRUE(Deliver(Batch()));
   const std::string path = std::to_string(dsPath.size()) + " " + dsPath;
   // One record: the path of 11 bytes with its length, slot 1, protected, version 3, and four
   // fields at 0.
   const std::string record = " 11 /ds/x/x.cfg 1 1 3 0 0 0 0";
   struct Case {
      const char* what;
      std::string batch;
      bool replied;
      std::string reply;
      // How often the master's connection is closed. Text that cannot be parsed closes it, whereas
      // numbers that are readable but out of range do not.
      int closes;
   };
   // After the path come 0, the size of the table and the number of records that follow. In the
   // last row the table has 2 slots, so 0 and 1 are valid: x in slot 1 is taken, y in slot 2 is
   // refused, and the reply says failure, error 0, one good record.
   const Case cases[] = {
       {"numRecords far beyond the table", path + " 0 2147483647 1" + record, false, "", 0},
       {"numRecords negative", path + " 0 -1 1" + record, false, "", 0},
       {"vmProtected not a number", path + " 0 2 1 11 /ds/x/x.cfg 1 x 3", false, "", 1},
       {"a slot equal to numRecords", path + " 0 2 2" + record + " 11 /ds/y/y.cfg 2 1 3 0 0 0 0",
        true, path + " 0 0 1", 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Needs the slave side to hold the datastore still. The row whose reply releases it has to
      // stay the last one, or this access would meet a null image.
      const size_t before = slaveSide->GetProtectedListInfo()->slots.size();
      masterConnection->closes = 0;
      // Deliver() leaves this text alone when no reply comes, so it is emptied to keep a row from
      // seeing the reply of an earlier one.
      lastReply.clear();
      EXPECT_EQ(Deliver(c.batch), c.replied);
      if (c.replied) {
         EXPECT_EQ(lastReply, c.reply);
      }
      EXPECT_EQ(masterConnection->closes, c.closes);
      // A status 0 releases the slave's hold; until then the table keeps its size.
      if (const auto image = slaveSide->GetProtectedListInfo()) {
         EXPECT_LE(image->slots.size(), std::max<size_t>(before, 2))
             << "the table grows at most to the batch's own slots";
      }
   }
}

TEST_F(ThroughSlaveProtectionTest, ABatchWithoutWritesSendsNothing) {
   ASSERT_TRUE(Deliver(Batch()));
   // The inventory's settings are recorded through one batch; the next list finds them equal.
   owner.inventory["/ds/vm1/vm1.cfg"] = {1, 2, 3, 4};
   // Version 2 sends the new settings and is delivered. Version 3 asks for the same VM with the
   // same settings, so no batch may go out in the second pass.
   for (const int64_t version : {2, 3}) {
      slaveConnection->sent.clear();
      Ref<ClusterDatastore::BRLProtectList> same(
          new ClusterDatastore::BRLProtectList(version, true));
      same->vms["/ds/vm1/vm1.cfg"] = true;
      datastore->SetBRLProtectList(same.Get());
      Step(*datastore);
      if (version == 2) {
         ASSERT_TRUE(Deliver(Batch()));
      }
   }
   EXPECT_TRUE(slaveConnection->Bodies(Csi::Cluster::kProtectionChangeMsgType).empty());
   Ref<Pelion::StringWriter> dump = Pelion::NewStringWriter();
   datastore->Dump(*dump, true, "");
   // The request must also be retired when nothing had to be written. If it stayed pending, each
   // later step would work on it again.
   EXPECT_EQ(dump->GetString().find("protectUpdateMap"), std::string::npos);
}

// The host states reach a Kessa record as the inventory posts them.
TEST_F(DatastoreLockTest, KessaRescanFollowsHostStates) {
   using State = ClusterSlave::SlaveState;
   using KelClusterTest::HostState;
   // The state travels as a plain number, so a row can also post one that matches no state.
   const auto state = [](const char* hostId, State value) {
      return HostState{hostId, static_cast<int32_t>(value)};
   };
   struct Case {
      const char* what;
      // Two entries per row: the first sets the state the host starts from, the second is the
      // change under test.
      std::vector<HostState> changes;
      bool rescan;
   };
   const HostState removed{"h", {}, true};
   const HostState accessibility{"h", {}, false, true};
   // The rows with two states fall into two groups, Live and KELUnreachable on one side,
   // Partitioned, Isolated and Dead on the other. A move between the groups asks for a rescan, one
   // inside a group does not: Live to KELUnreachable is false, Partitioned to KELUnreachable is
   // true.
   const Case cases[] = {
       {"Dead to KELUnreachable",
        {state("h", State::Dead), state("h", State::KELUnreachable)},
        true},
       {"Partitioned to KELUnreachable",
        {state("h", State::Partitioned), state("h", State::KELUnreachable)},
        true},
       {"Live to Partitioned", {state("h", State::Live), state("h", State::Partitioned)}, true},
       {"KELUnreachable to Isolated",
        {state("h", State::KELUnreachable), state("h", State::Isolated)},
        true},
       {"Live to Dead", {state("h", State::Live), state("h", State::Dead)}, true},
       {"Partitioned to Live", {state("h", State::Partitioned), state("h", State::Live)}, true},
       {"Live to KELUnreachable",
        {state("h", State::Live), state("h", State::KELUnreachable)},
        false},
       {"Partitioned to Isolated",
        {state("h", State::Partitioned), state("h", State::Isolated)},
        false},
       {"Dead to Partitioned", {state("h", State::Dead), state("h", State::Partitioned)}, false},
       {"no change", {state("h", State::Live), state("h", State::Live)}, false},
       {"a removed host", {state("h", State::Live), removed}, true},
       {"Kessa accessibility", {state("h", State::Live), accessibility}, true},
       {"a number that is no state", {state("h", State::Live), HostState{"h", 9}}, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The record of the case before is gone: it must have left the listeners.
      datastore = Make(ClusterDatastore::kTypeKessa);
      datastore->SetMountedLocally(true, true);
      // The first state of a host is news; the rescan of the acquisition takes it in.
      KelClusterTest::PostHostStates({c.changes[0]});
      Step(*datastore);
      ASSERT_TRUE(datastore->IsLocked());
      // The flag has to be down before the change is posted, otherwise a rescan left over from the
      // first state would make the rows that expect true pass for the wrong reason.
      ASSERT_FALSE(datastore->IsRescanNeeded());
      KelClusterTest::PostHostStates({c.changes[1]});
      EXPECT_EQ(datastore->IsRescanNeeded(), c.rescan);
      datastore->ResetMountHosts();
      owner.RunPosted();
   }
}

} // namespace
