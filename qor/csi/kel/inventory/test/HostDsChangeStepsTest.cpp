// The update queue's steps for datastore and host records: what reaches the model, the
// listeners and the master.
#include "qor/csi/kel/inventory/InventoryElectionView.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostStateChange;
using InventoryTest::Recorder;
using Pelion::Ref;
namespace Kind = Csi::Notifications;

// Builds a record the way the tests need it: always of kind Nfs, with an object id made from the
// last character of the path, so "/vol/a" gets "ds-a". The path must not be empty, since size() -
// 1 would wrap and substr would throw. Without a host the record counts as a datastore of this
// host; with one it adds that host to the datastore's mounts.
Ref<DsStateChange> DsChange(const std::string& path, int32_t type, Csi::TriStateFlag accessible,
                            const std::string& host = "") {
   Ref<DsStateChange> change(new DsStateChange(path, type, int32_t(Csi::Inventory::Nfs),
                                               Pelion::Optional<std::string>()));
   change->kovdMoId = "ds-" + path.substr(path.size() - 1);
   change->accessible = accessible;
   change->host = host;
   return change;
}

// The change type goes into the text as its number: an add of /vol/a reads "/vol/a:2", an update
// "/vol/a:9".
std::string DsText(const DsStateChange& change) {
   return change.path + ":" + std::to_string(change.changeType);
}

std::string HostText(const HostStateChange& change) {
   return change.hostId;
}

class HostDsChangeStepsTest : public ::testing::Test {
protected:
   // Puts the recording cluster manager in the shared holder, where the inventory finds it when it
   // has something to forward. No role is set and the cluster has no master yet; a test that needs
   // either sets it itself.
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      cluster = new InventoryTest::RecordingClusterManager();
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      dsSeen = new Recorder<DsStateChange>(DsText);
      hostSeen = new Recorder<HostStateChange>(HostText);
   }
   // The recorders leave and the holder is emptied, so that the next test does not meet the
   // listeners or the cluster manager of this one.
   void TearDown() override {
      dsSeen->Leave();
      hostSeen->Leave();
      Csi::Cluster::ClusterManagerHolder() = nullptr;
   }
   // Forwarding needs both halves: the slave role in the inventory and a master to send to. The
   // master exists only after this call, so a test that reads or changes it must call this first.
   void BecomeSlave() {
      cluster->master = new InventoryTest::RecordingMaster("host-9");
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterSlave);
   }

   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   Ref<InventoryTest::RecordingClusterManager> cluster;
   KelTest::DefaultLogCapture log;
   Ref<Recorder<DsStateChange>> dsSeen;
   Ref<Recorder<HostStateChange>> hostSeen;
};

// The election's goodness counts what the datastore records put into the model.
TEST_F(HostDsChangeStepsTest, ALocalDatastoreReachesTheModelTheListenersAndTheElection) {
   // The view is given no inventory and has to find the fixture's by itself; the zero shows that
   // it starts from an empty model.
   Csi::Inventory::InventoryElectionView election;
   EXPECT_EQ(election.GetLocalAccessibleDatastoreCount(), 0u);
   // Both are mounted here but only /vol/a is accessible, so two local datastores give an
   // accessible count of one.
   manager->ProcessDsChanges({DsChange("/vol/a", Kind::Added, Csi::kFlagTrue),
                              DsChange("/vol/b", Kind::Added, Csi::kFlagFalse)});
   EXPECT_EQ(manager->GetNumLocalDatastores(), 2u);
   EXPECT_EQ(election.GetLocalAccessibleDatastoreCount(), 1u);
   EXPECT_EQ(dsSeen->Seen(), (std::vector<std::string>{"/vol/a:2", "/vol/b:2"}));

   // An enable of a datastore this host does not mount changes nothing: logged, not posted.
   manager->ProcessDsChanges({DsChange("/vol/c", Kind::Enabled, Csi::kFlagTrue)});
   EXPECT_EQ(dsSeen->Seen().size(), 2u);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessDsChanges] DsStateChange (/vol/c) "
                            "with type (6) is supressed."));
   // An update of a known datastore is applied, unlike the enable above: /vol/b turns accessible
   // and the count goes from one to two.
   manager->ProcessDsChanges({DsChange("/vol/b", Kind::Updated, Csi::kFlagTrue)});
   EXPECT_EQ(election.GetLocalAccessibleDatastoreCount(), 2u);
   EXPECT_EQ(dsSeen->Seen().back(), "/vol/b:9");
}

TEST_F(HostDsChangeStepsTest, ASlaveForwardsWhatItAppliedAndNothingElse) {
   BecomeSlave();
   // The enable of /vol/c is suppressed because this host does not mount it, so of these two
   // records only /vol/a may be sent.
   manager->ProcessDsChanges({DsChange("/vol/a", Kind::Added, Csi::kFlagTrue),
                              DsChange("/vol/c", Kind::Enabled, Csi::kFlagTrue)});
   Ref<HostStateChange> host(new HostStateChange(kLocalHostId));
   host->kovdPort = 443;
   // When this record's turn comes, port 443 is already stored by the one before it. It changes
   // nothing and is not forwarded, which leaves one datastore message and one host message.
   Ref<HostStateChange> same(new HostStateChange(kLocalHostId));
   same->kovdPort = 443;
   manager->ProcessHostChanges({host, same});
   const std::vector<InventoryTest::SentMsg> sent = cluster->master->Sent();
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_EQ(sent[0].type, 10u);
   // The whole text is compared, so a field that is added, dropped or moved in the message shows
   // up here.
   EXPECT_EQ(sent[0].body, "6 /vol/a 1 4 ds-a 2 1 1 0 1 1");
   EXPECT_EQ(sent[0].bodyLength, sent[0].body.size());
   // The full length is the body plus 12: this body has 29 characters, so the message says 41.
   EXPECT_EQ(sent[0].length, 12 + sent[0].body.size());
   EXPECT_EQ(sent[1].type, 11u);
   EXPECT_EQ(sent[1].body, "0 0 0 0 0 0 1 443 0 0 0 0 0 0 0 0");

   // The master and an agent without a role forward nothing.
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   // /vol/c is added this time, not enabled, so it is not suppressed as before. The master double
   // is still in place and would count a send, so the unchanged two comes from the role.
   manager->ProcessDsChanges({DsChange("/vol/c", Kind::Added, Csi::kFlagTrue)});
   EXPECT_EQ(cluster->master->Sent().size(), 2u);
}

TEST_F(HostDsChangeStepsTest, AFailedSendIsLoggedAndTheRecordStillApplied) {
   BecomeSlave();
   // Must come after BecomeSlave, which creates the master. The failed send costs neither the
   // model its datastore nor the listener its record.
   cluster->master->fail = true;
   manager->ProcessDsChanges({DsChange("/vol/a", Kind::Added, Csi::kFlagTrue)});
   EXPECT_EQ(manager->GetNumLocalDatastores(), 1u);
   EXPECT_EQ(dsSeen->Seen().size(), 1u);
   EXPECT_TRUE(log.Contains("[Change::SendToMaster] Failed to send vm state update to master: IO "
                            "error: connection gone"));
}

TEST_F(HostDsChangeStepsTest, HostStatesReachTheModelUnderTheInventorysIds) {
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   // Makes "host-1" the cluster's name for this very host, which the model keeps under
   // kLocalHostId.
   cluster->hostId = "host-1";
   // /vol/a is mounted by host-2 alone, /vol/b by host-2 and host-3. The steps below take these
   // hosts away one at a time.
   manager->ProcessDsChanges({DsChange("/vol/a", Kind::Added, Csi::kFlagTrue, "host-2"),
                              DsChange("/vol/b", Kind::Added, Csi::kFlagTrue, "host-2"),
                              DsChange("/vol/b", Kind::Added, Csi::kFlagTrue, "host-3")});
   Ref<HostStateChange> own(new HostStateChange("host-1"));
   own->state = 0;
   Ref<HostStateChange> live(new HostStateChange("host-2"));
   live->state = 0;
   manager->ProcessHostChanges({own, live});
   // Listeners still get the id the record came with, "host-1", although the model files it under
   // the local one.
   EXPECT_EQ(hostSeen->Seen(), (std::vector<std::string>{"host-1", "host-2"}));
   Ref<Csi::Inventory::Host> stored;
   manager->GetHost("host-1", stored);
   EXPECT_FALSE(stored) << "the cluster's id of this host is the inventory's local one";

   // An unreachable agent's datastores leave; one still mounted elsewhere stays.
   Ref<HostStateChange> unreachable(new HostStateChange("host-2"));
   unreachable->state = 1;
   manager->ProcessHostChanges({unreachable});
   Ref<Csi::Inventory::Datastore> datastore;
   EXPECT_FALSE(manager->GetDatastore("/vol/a", datastore));
   ASSERT_TRUE(manager->GetDatastore("/vol/b", datastore));
   // Only host-2 was struck from the mounts; host-3 keeps /vol/b in the model.
   EXPECT_EQ(datastore->mountHosts, (std::unordered_set<std::string>{"host-3"}));
   manager->GetHost("host-2", stored);
   // Unlike a removed host, an unreachable one keeps its record, now with state 1.
   ASSERT_TRUE(stored);
   EXPECT_EQ(stored->state, 1);

   // host-3 was known only through its mount of /vol/b. Its removal takes the last mount and so
   // the datastore, and is still passed to the listeners.
   Ref<HostStateChange> removed(new HostStateChange("host-3"));
   removed->removed = true;
   manager->ProcessHostChanges({removed});
   EXPECT_FALSE(manager->GetDatastore("/vol/b", datastore));
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessHostChanges] Get 0 vms on removed "
                            "host host-3"));
   EXPECT_EQ(hostSeen->Seen().back(), "host-3");
}

// The road the host agent's datastores take: posted from the monitor, applied on the queue.
TEST(HostDsChangeQueue, DatastoresPostedBeforeTheConnectReachTheModelAfterIt) {
   QorTest::RunInApp([] {
      InventoryTest::FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      manager->PostDsChanges({DsChange("/vol/a", Kind::Added, Csi::kFlagTrue)});
      // The record is only queued so far; nothing applies it before the connect.
      EXPECT_EQ(manager->GetNumLocalDatastores(), 0u);
      ASSERT_TRUE(manager->ConnectToHostAgent());
      KelTest::ThreadTestFlag done;
      // Posted behind the datastore record, so once the flag is raised the record has been dealt
      // with. This relies on the queue running its work in the order posted.
      manager->Post([&done] { done.Raise(); });
      ASSERT_TRUE(done.WaitFor());
      EXPECT_EQ(manager->GetNumLocalDatastores(), 1u);
      Csi::Inventory::InventoryElectionView election;
      EXPECT_EQ(election.GetLocalAccessibleDatastoreCount(), 1u);
   });
}

} // namespace
