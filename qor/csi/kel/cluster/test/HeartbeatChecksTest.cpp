// The master's datastore heartbeat checks of slaves on the manual clock, over the heartbeat
// files and power-on lists of a scratch datastore, and a slave record's state that follows
// them.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "ostra/Array.h"
#include "ostra/Registration.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/csi/kel/agentBase/StringCodec.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"
#include "qor/csi/kel/cluster/test/FakeSlaveRecords.h"
#include "qor/csi/kel/cluster/test/FileHolderChild.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::ClusterSlave;
using Pelion::Ref;

constexpr int64_t kSecond = 1000000;

struct HeartbeatChecksTest : ::testing::Test {
   void SetUp() override {
      // A Kessa record follows the host states from its construction.
      Csi::Notifications::Init();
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
   // The clock, and the deadlines of readings under way, which fire as it is advanced.
   CsiTest::ManualWorkItems clock;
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

// A process without the ORFS utilities cannot read a volume's heartbeats: the pass fails with
// ENOENT, as when their library is not loaded, and sees no life.
TEST_F(HeartbeatChecksTest, OrfsWithoutItsUtilitiesReadsNothing) {
   ASSERT_FALSE(Csi::Cluster::GetOrfsUtils());
   KelTest::DefaultLogCapture log;
   Csi::Cluster::OrfsHostUuid uuid;
   uuid.bytes.fill(7);
   Ref<Csi::HostInfo> info(new Csi::HostInfo());
   info->SetHostId("host-orfs");
   Ref<Csi::Cluster::ClusterSlave> withUuid(
       new Csi::Cluster::ClusterSlave(slaveOwner, 4, nullptr, info, {}, 1, 0, &uuid));
   datastore = new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeOrfs, "/dev/h");
   datastore->SetMountedLocally(true, true);
   EXPECT_EQ(datastore->StartHBDatastoreChecking(*withUuid), 1u);
   Pass();
   Pass();
   EXPECT_EQ(datastore->GetIOError(), uint32_t(ENOENT));
   EXPECT_EQ(log.Count("is ALIVE"), 0);
   EXPECT_EQ(datastore->StopHBDatastoreChecking(*withUuid), 0u);
}

// A host that is up but whose agent went silent (unreachable) has its power-on list read at
// every check pass, unchanged or not: a master that took over from it knows where its VMs run
// from nowhere else. A Live host's list is not read.
TEST_F(HeartbeatChecksTest, AnUnreachableHostsPowerOnListIsReadAtEveryPass) {
   KelTest::WriteFile(directory + "/host-remote-poweron", "4\n0\n1\n15 /ds/vm1/vm1.tpx\n");
   Beat(1000);
   EXPECT_EQ(datastore->StartHBDatastoreChecking(*slave), 1u);
   Pass();
   EXPECT_TRUE(owner.powerOnListChanges.empty()) << "a Live host";

   slave->MarkUnreachableOrDead();
   ASSERT_EQ(slave->GetState(), ClusterSlave::SlaveState::KELUnreachable);
   for (size_t pass = 1; pass <= 2; ++pass) {
      Pass();
      ASSERT_EQ(owner.powerOnListChanges.size(), pass);
      const auto& change = owner.powerOnListChanges.back();
      EXPECT_EQ(change->listVersion, 4u);
      EXPECT_EQ(change->poweredOnVms, (std::unordered_set<std::string>{"/ds/vm1/vm1.tpx"}));
   }
   datastore->StopHBDatastoreChecking(*slave);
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
      // The file made this long (sparse) after its content; 0 keeps it as written.
      off_t size = 0;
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
       {"as large as a message", "7\n0\n0\n", false, false, 0, {}, MsgLib::kMaxMsgLength},
       {"larger than a message", "7\n0\n0\n", false, false, 2, {}, MsgLib::kMaxMsgLength + 1},
       {"of a terabyte", "7\n0\n0\n", false, false, 2, {}, off_t(1) << 40},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      unlink(file.c_str());
      std::unique_ptr<KelClusterTest::FileHolderChild> writer;
      uint64_t lastModTime = 0;
      if (c.content != nullptr) {
         KelTest::WriteFile(file, c.content);
         if (c.size != 0) {
            ASSERT_EQ(truncate(file.c_str(), c.size), 0);
         }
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
      KelTest::DefaultLogCapture log;
      ClusterDatastore::CheckPowerOnList(directory, "host-remote", lastModTime, list, status,
                                         error);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(error, 0);
      EXPECT_EQ(log.Count("more than the 2000000 a list may have - will retry later"),
                c.size > MsgLib::kMaxMsgLength ? 1 : 0);
      if (c.status == 0) {
         EXPECT_EQ(list.version, 7u);
         EXPECT_EQ(list.vms, c.vms);
      }
   }
}

class TrackingPinger : public Csi::Cluster::ClusterSlavePinger, public Pelion::ObjectImpl {
public:
   void Start(uint32_t) override { pinging = true; }
   void Stop() override { pinging = false; }
   bool IsPinging() override { return pinging; }

private:
   bool pinging = false;
};

// The cluster manager as a checked slave's record sees it: its heartbeat checks go to the
// datastore record.
struct CheckedSlaveOwner : KelClusterTest::IdleSlaveOwner {
   void CreateSlavePinger(const Csi::Cluster::ClusterPing::AddressList&, const std::string&,
                          Ref<Csi::Cluster::ClusterSlavePinger>& out) override {
      out = new TrackingPinger();
   }
   bool StartHBDatastoreChecking(const std::string&, ClusterSlave& slave) override {
      return record->StartHBDatastoreChecking(slave) > 0;
   }
   void StopHBDatastoreChecking(const std::string&, ClusterSlave& slave) override {
      record->StopHBDatastoreChecking(slave);
   }
   void AddSlaveStateChange(ClusterSlave&, ClusterSlave::SlaveState state) override {
      states.push_back(state);
   }

   ClusterDatastore* record = nullptr;
   std::vector<ClusterSlave::SlaveState> states;
};

// The master's record reads through a slave's record of the same datastore: request 24 goes
// out on the proxy's connection, the test hands it to the slave side (as its cluster manager
// would, with a power-on list asked for) and the reply 25 back to the master.
struct ThroughSlaveTest : HeartbeatChecksTest {
   void SetUp() override {
      HeartbeatChecksTest::SetUp();
      proxyConnection->SetPeerId("host-proxy");
      master = new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeNfs, "");
      master->AddMountHost(proxy.Get(), true);
      ASSERT_EQ(master->StartHBDatastoreChecking(*slave), 1u);
   }
   // One pass on the master: what it asked, as text.
   std::string Ask() {
      proxyConnection->sent.clear();
      clock.Advance(10 * kSecond);
      master->CheckSlaveHeartbeats(clock.Now());
      const auto sent = proxyConnection->Bodies(Csi::Cluster::kReadHeartbeatMsgType);
      EXPECT_EQ(sent.size(), 1u);
      return sent.empty() ? "" : std::string(sent[0].begin(), sent[0].end());
   }
   // The slave side answers `request` (with the path and flag read off, as its cluster
   // manager does); the reply goes to the master as from `from` (the proxy unless given). The
   // reply's text.
   std::string Answer(const std::string& request, MsgConnection* from = nullptr) {
      Ref<ClusterDatastore::MsgStream> stream(
          new ClusterDatastore::MsgStream(request, slaveSideConnection.Get()));
      std::string path;
      int ioError = 0;
      EXPECT_TRUE(Csi::ReadString(stream->stream, path));
      stream->stream >> ioError;
      datastore->ProcessReadHBMsg(stream);
      const auto replies = slaveSideConnection->Bodies(Csi::Cluster::kReadHeartbeatReplyType);
      slaveSideConnection->sent.clear();
      EXPECT_EQ(replies.size(), 1u);
      uint32_t complete = 0;
      uint32_t error = 0;
      std::string text;
      EXPECT_TRUE(Csi::Cluster::DecodeReadHeartbeatReply(replies.at(0).data(), replies.at(0).size(),
                                                         complete, error, text));
      lastComplete = complete;
      std::istringstream back(text);
      std::string replyPath;
      EXPECT_TRUE(Csi::ReadString(back, replyPath));
      EXPECT_EQ(replyPath, scratch.Path());
      master->ProcessReadHBReply(from != nullptr ? from : proxyConnection.Get(), complete, error,
                                 back);
      return text;
   }

   Ref<KelClusterTest::RecordingConnection> proxyConnection{
       new KelClusterTest::RecordingConnection()};
   Ref<KelClusterTest::RecordingConnection> slaveSideConnection{
       new KelClusterTest::RecordingConnection()};
   Ref<Csi::Cluster::ClusterSlave> proxy{
       KelClusterTest::MakeSlave(slaveOwner, "host-proxy", proxyConnection.Get())};
   Ref<ClusterDatastore> master;
   uint32_t lastComplete = 99;
};

TEST_F(ThroughSlaveTest, ValuesAndAPathWithBlanksCrossIntact) {
   KelTest::DefaultLogCapture log;
   Beat(1000);
   Answer(Ask());
   EXPECT_EQ(lastComplete, 1u);
   Beat(1001);
   const std::string request = Ask();
   EXPECT_NE(request.find(" 1 host-remote 1000 0"), std::string::npos) << request;
   KelTest::WriteFile(directory + "/host-remote-poweron", "3\n1\n1\n20 /ds1/my vm/my vm.cfg\n");
   // The request as it reads when the checked slave is partitioned: its list is asked for.
   Answer(request.substr(0, request.size() - 1) + "1 host-remote 1 0");
   EXPECT_EQ(lastComplete, 1u);
   EXPECT_EQ(log.Count("[ClusterDatastore::UpdateSlaveHeartbeats] (NFS) host-remote @ "
                       "host-remote is ALIVE"),
             1);
   ASSERT_EQ(owner.powerOnListChanges.size(), 1u);
   const auto& change = *owner.powerOnListChanges[0];
   EXPECT_TRUE(change.isolated);
   EXPECT_EQ(change.listVersion, 3u);
   EXPECT_EQ(change.poweredOnVms, std::unordered_set<std::string>{"/ds1/my vm/my vm.cfg"});

   // An answer nobody asked for is dropped.
   std::istringstream late(" 1 host-remote 1005 0");
   master->ProcessReadHBReply(proxyConnection.Get(), 1, 0, late);
   EXPECT_EQ(log.Count("[ClusterDatastore::ProcessReadHBReply] No heartbeat read in progress for "
                       "host-proxy"),
             1);
}

TEST_F(ThroughSlaveTest, RefusedReadingsApplyNothingAndAHeldListKeepsTheHeartbeats) {
   KelTest::DefaultLogCapture log;
   Beat(1000);
   Answer(Ask());
   Beat(1001);
   const std::string request = Ask();
   const std::string prefix = request.substr(0, request.find(" 1 host-remote"));
   // Ids name files on the slave: one that leaves the directory is refused like a missing one.
   for (const std::string id : {"../host-remote", "/etc/passwd", ".", ".."}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(Answer(prefix + " 1 " + id + " 5 0"),
                std::to_string(scratch.Path().size()) + " " + scratch.Path());
      EXPECT_EQ(lastComplete, 0u);
      Ask();
   }
   EXPECT_EQ(log.Count("Failure for " + scratch.Path() + " from slave host-proxy. Retry later."),
             4);
   EXPECT_EQ(log.Count("is ALIVE"), 0);

   // A power-on list held by its writer makes the reply incomplete: the heartbeats it carries
   // are still taken, the list is not.
   KelTest::WriteFile(directory + "/host-remote-poweron", "3\n0\n0\n");
   auto writer = std::make_unique<KelClusterTest::FileHolderChild>(
       directory + "/host-remote-poweron", Csi::Cluster::kExclusiveOpenFlag | O_RDWR);
   ASSERT_EQ(writer->OpenResult(), 0);
   Answer(request.substr(0, request.size() - 1) + "1 host-remote 1 0");
   EXPECT_EQ(lastComplete, 0u);
   EXPECT_EQ(log.Count("Incomplete power-on lists for " + scratch.Path() +
                       " from slave host-proxy; heartbeats taken, lists retried later."),
             1);
   EXPECT_EQ(log.Count("is ALIVE"), 1);
   EXPECT_TRUE(owner.powerOnListChanges.empty());

   // One larger than a message could carry is not read: the same as one held.
   writer.reset();
   ASSERT_EQ(truncate((directory + "/host-remote-poweron").c_str(), off_t(1) << 40), 0);
   Beat(1002);
   const std::string next = Ask();
   Answer(next.substr(0, next.size() - 1) + "1 host-remote 1 0");
   EXPECT_EQ(lastComplete, 0u);
   EXPECT_EQ(log.Count("more than the 2000000 a list may have"), 1);
   EXPECT_EQ(log.Count("is ALIVE"), 2);
   EXPECT_TRUE(owner.powerOnListChanges.empty());
}

// A host cut off from the network whose heartbeat file advances every second, read through a
// slave every 10 s, is Partitioned. One pass whose power-on list of the host cannot be read
// (held by its writer, or not there) still brings its heartbeat: the host stays Partitioned,
// where a pass without values would leave 20 s between heartbeats, past the 15 s that make
// it Dead. The list is read at a later pass.
TEST_F(ThroughSlaveTest, AnUnreadablePowerOnListLeavesAPartitionedHostPartitioned) {
   const std::string listFile = directory + "/host-remote-poweron";
   struct Case {
      const char* name;
      bool held;
   };
   for (const Case& c : {Case{"held by its writer", true}, Case{"not there", false}}) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      KelTest::WriteFile(listFile, "3\n0\n0\n");
      owner.powerOnListChanges.clear();
      master = new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeNfs, "");
      master->AddMountHost(proxy.Get(), true);
      CheckedSlaveOwner checkedOwner;
      checkedOwner.record = master.Get();
      Ref<Csi::HostInfo> info(new Csi::HostInfo());
      info->SetHostId("host-remote");
      info->GetHeartbeatDatastore()->GetElements() = {scratch.Path()};
      Ref<ClusterSlave> checked(
          new ClusterSlave(checkedOwner, 2, connection.Get(), info, {}, 1, 0, nullptr));

      std::unique_ptr<KelClusterTest::FileHolderChild> writer;
      bool unreadable = false;
      int incomplete = 0;
      checked->SetDeadConnection();
      for (int second = 1; second <= 90; ++second) {
         clock.Advance(kSecond);
         Beat(3000 + second);
         checked->Tick();
         proxyConnection->sent.clear();
         master->CheckSlaveHeartbeats(clock.Now());
         const auto asked = proxyConnection->Bodies(Csi::Cluster::kReadHeartbeatMsgType);
         if (!asked.empty()) {
            Answer(std::string(asked[0].begin(), asked[0].end()));
            if (lastComplete == 0) {
               ++incomplete;
               writer.reset();
               KelTest::WriteFile(listFile, "3\n0\n0\n");
               unreadable = false;
            }
         }
         if (incomplete == 0 && !unreadable &&
             checked->GetState() == ClusterSlave::SlaveState::Partitioned) {
            unreadable = true;
            if (c.held) {
               writer.reset(new KelClusterTest::FileHolderChild(
                   listFile, Csi::Cluster::kExclusiveOpenFlag | O_RDWR));
               ASSERT_EQ(writer->OpenResult(), 0);
            } else {
               ASSERT_EQ(unlink(listFile.c_str()), 0);
            }
         }
      }
      EXPECT_EQ(incomplete, 1);
      EXPECT_EQ(checked->GetState(), ClusterSlave::SlaveState::Partitioned) << log.Text();
      EXPECT_EQ(std::count(checkedOwner.states.begin(), checkedOwner.states.end(),
                           ClusterSlave::SlaveState::Dead),
                0);
      EXPECT_FALSE(owner.powerOnListChanges.empty()) << "read once it could be";
      checked->StopDatastoreHeartbeatChecks();
   }
}

// A host cut off from the network, heartbeating every second, read through mount hosts that
// stay Live: the first one asked never answers that request 24. The unanswered reading is
// made again half a check interval later (through the other host, or the same when it is
// the only one), so the host's heartbeat keeps coming within the 15 s that would make it
// Dead: it stays Partitioned.
TEST_F(ThroughSlaveTest, AnUnansweredReadingIsMadeAgainBeforeTheHostIsJudged) {
   struct Case {
      const char* name;
      bool twoHosts;
   };
   for (const Case& c :
        {Case{"the only mount host", false}, Case{"one of two mount hosts", true}}) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      master = new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeNfs, "");
      master->AddMountHost(proxy.Get(), true);
      Ref<KelClusterTest::RecordingConnection> otherConnection(
          new KelClusterTest::RecordingConnection());
      otherConnection->SetPeerId("host-other");
      Ref<ClusterSlave> other =
          KelClusterTest::MakeSlave(slaveOwner, "host-other", otherConnection.Get());
      if (c.twoHosts) {
         master->AddMountHost(other.Get(), true);
      }
      CheckedSlaveOwner checkedOwner;
      checkedOwner.record = master.Get();
      Ref<Csi::HostInfo> info(new Csi::HostInfo());
      info->SetHostId("host-remote");
      info->GetHeartbeatDatastore()->GetElements() = {scratch.Path()};
      Ref<ClusterSlave> checked(
          new ClusterSlave(checkedOwner, 2, connection.Get(), info, {}, 1, 0, nullptr));

      checked->SetDeadConnection();
      std::string silent;
      int silentAsked = 0;
      for (int second = 1; second <= 90; ++second) {
         // Advancing runs the deadline of an unanswered reading, and the reading made again.
         clock.Advance(kSecond);
         Beat(4000 + second);
         checked->Tick();
         master->CheckSlaveHeartbeats(clock.Now());
         for (const auto& asked : {proxyConnection, otherConnection}) {
            const auto bodies = asked->Bodies(Csi::Cluster::kReadHeartbeatMsgType);
            asked->sent.clear();
            for (const auto& body : bodies) {
               // The first reading once the host is Partitioned gets no answer; of two hosts,
               // the one that gave none never answers again.
               const std::string id = asked->GetPeerId();
               if (silent.empty() && checked->GetState() == ClusterSlave::SlaveState::Partitioned) {
                  silent = id;
               }
               if (id == silent && (++silentAsked == 1 || c.twoHosts)) {
                  continue;
               }
               Answer(std::string(body.begin(), body.end()), asked.Get());
            }
         }
      }
      if (c.twoHosts) {
         EXPECT_EQ(silentAsked, 1) << "the other host reads from then on";
      } else {
         EXPECT_GT(silentAsked, 2) << "the only host is asked again, and again every interval";
      }
      EXPECT_FALSE(silent.empty()) << "the host was Partitioned and read through a mount host";
      EXPECT_EQ(log.Count("[ClusterDatastore::HeartbeatReadingTimedOut] No heartbeat reading of " +
                          scratch.Path() + " through " + silent + " - reading again"),
                1)
          << log.Text();
      EXPECT_EQ(checked->GetState(), ClusterSlave::SlaveState::Partitioned) << log.Text();
      EXPECT_EQ(std::count(checkedOwner.states.begin(), checkedOwner.states.end(),
                           ClusterSlave::SlaveState::Dead),
                0);
      checked->StopDatastoreHeartbeatChecks();
   }
}

TEST_F(ThroughSlaveTest, OnOrfsEachMacOfASlaveIsAKey) {
   Ref<ClusterDatastore> orfs(
       new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeOrfs, "/dev/head"));
   orfs->AddMountHost(proxy.Get(), true);
   Ref<Csi::HostInfo> info(new Csi::HostInfo());
   info->SetHostId("host-two-macs");
   info->GetMac()->GetElements() = {"02:00:00:00:00:01", "02:00:00:00:00:02"};
   Ref<Csi::Cluster::ClusterSlave> twoMacs(
       new Csi::Cluster::ClusterSlave(slaveOwner, 3, nullptr, info, {}, 1, 0, nullptr));
   EXPECT_EQ(orfs->StartHBDatastoreChecking(*twoMacs), 1u);
   const auto ask = [&] {
      proxyConnection->sent.clear();
      clock.Advance(10 * kSecond);
      orfs->CheckSlaveHeartbeats(clock.Now());
      const auto sent = proxyConnection->Bodies(Csi::Cluster::kReadHeartbeatMsgType);
      return sent.empty() ? std::string() : std::string(sent[0].begin(), sent[0].end());
   };
   const std::string path = std::to_string(scratch.Path().size()) + " " + scratch.Path();
   EXPECT_EQ(ask(), path + " 0 2 02:00:00:00:00:01 0 02:00:00:00:00:02 0 0");
   EXPECT_EQ(orfs->StopHBDatastoreChecking(*twoMacs), 0u);
   // The proxy's reading is still outstanding: answer it empty, then ask again.
   std::istringstream none(" 0 0");
   orfs->ProcessReadHBReply(proxyConnection.Get(), 1, 0, none);
   EXPECT_EQ(ask(), path + " 0 0 0");
}

// A master whose host mounts the datastore but finds its protected list held by another
// master (EBUSY on the exclusive open). Contention is no I/O failure of this host's path: the
// heartbeats are still read here, not through slaves that cannot answer, and a host that is
// cut off from the network but heartbeats on the datastore is Partitioned, never Dead.
struct LockHeldElsewhereTest : HeartbeatChecksTest {
   void SetUp() override {
      HeartbeatChecksTest::SetUp();
      checkedOwner.record = datastore.Get();
      for (const char* id : {"host-proxy-a", "host-proxy-b"}) {
         Ref<KelClusterTest::RecordingConnection> connection(
             new KelClusterTest::RecordingConnection());
         proxyConnections.push_back(connection);
         proxies.push_back(KelClusterTest::MakeSlave(slaveOwner, id, connection.Get()));
         datastore->AddMountHost(proxies.back().Get(), true);
      }
      Ref<Csi::HostInfo> info(new Csi::HostInfo());
      info->SetHostId("host-remote");
      info->GetHeartbeatDatastore()->GetElements() = {scratch.Path()};
      checked = new ClusterSlave(checkedOwner, 2, connection.Get(), info, {}, 1, 0, nullptr);
      // The management server's list names a VM of the datastore: the master wants its lock.
      Ref<ClusterDatastore::BRLProtectList> list(new ClusterDatastore::BRLProtectList(1, true));
      list->vms[scratch.Path() + "/vm1/vm1.cfg"] = true;
      datastore->SetBRLProtectList(list.Get());
   }
   void TearDown() override {
      checked->StopDatastoreHeartbeatChecks();
      HeartbeatChecksTest::TearDown();
   }
   // The master's periodic datastore step and the I/O it queues.
   void CheckLock() {
      ClusterDatastore::PathSet a, b, c, d;
      datastore->CheckMasterDatastore(a, b, c, d);
      owner.RunPosted();
   }
   size_t ReadsThroughProxies() const {
      size_t count = 0;
      for (const auto& proxyConnection : proxyConnections) {
         count += proxyConnection->Bodies(Csi::Cluster::kReadHeartbeatMsgType).size();
      }
      return count;
   }

   CheckedSlaveOwner checkedOwner;
   std::vector<Ref<KelClusterTest::RecordingConnection>> proxyConnections;
   std::vector<Ref<ClusterSlave>> proxies;
   Ref<ClusterSlave> checked;
};

TEST_F(LockHeldElsewhereTest, TheCutOffHostStaysPartitioned) {
   KelTest::DefaultLogCapture log;
   const std::string listFile = directory + "/protectedlist";
   ASSERT_EQ(datastore->CreateProtectedListFile(listFile), 0);
   KelClusterTest::FileHolderChild otherMaster(listFile, Csi::Cluster::kExclusiveOpenFlag | O_RDWR);
   ASSERT_EQ(otherMaster.OpenResult(), 0);
   // Long after the slaves connected.
   clock.Advance(100 * kSecond);
   CheckLock();
   ASSERT_EQ(owner.lockChanges.size(), 1u);
   EXPECT_EQ(owner.lockChanges[0].state, Csi::Cluster::ClusterManager::LockStateBusy);
   EXPECT_FALSE(datastore->IsLocked());

   // The host is cut off; it goes on writing its heartbeat file every second. A minute covers
   // the ICMP time-out (5 s), the disk heartbeat time-out (15 s) and two lock retries (30 s).
   checked->SetDeadConnection();
   for (int second = 0; second < 60; ++second) {
      clock.Advance(kSecond);
      Beat(2000 + second);
      checked->Tick();
      datastore->CheckSlaveHeartbeats(clock.Now());
      if (second % 5 == 0) {
         CheckLock();
      }
      owner.RunPosted();
   }
   EXPECT_EQ(checked->GetState(), ClusterSlave::SlaveState::Partitioned) << log.Text();
   EXPECT_EQ(std::count(checkedOwner.states.begin(), checkedOwner.states.end(),
                        ClusterSlave::SlaveState::Dead),
             0)
       << log.Text();
   EXPECT_EQ(log.Count("disk heartbeat for host host-remote - declaring dead"), 0);
   EXPECT_EQ(ReadsThroughProxies(), 0u);
   EXPECT_GE(log.Count("Checking heartbeat datastore " + scratch.Path() + " on localhost"), 5);
   // The lock was tried again and is still another master's.
   ASSERT_GE(owner.lockChanges.size(), 2u);
   EXPECT_EQ(owner.lockChanges.back().state, Csi::Cluster::ClusterManager::LockStateBusy);
}

} // namespace
