// The update queue's step for VM records: what is posted, held back and forwarded.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Csi::Notifications::HostStateChange;
using Csi::Notifications::Notification;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;

// The VM notifications, one text each: the ids it carries.
class VmPostings : public Csi::Notifications::NotificationHandler<VmStateChange>,
                   public Csi::Notifications::NotificationHandler<HostStateChange>,
                   public Pelion::ObjectImpl {
public:
   // Registers for both notification types. Leave() must undo both, or this recorder would go on
   // receiving what later tests post.
   VmPostings() {
      Notification<VmStateChange>::AddListener(this);
      Notification<HostStateChange>::AddListener(this);
   }
   void Leave() {
      Notification<VmStateChange>::RemoveListener(this);
      Notification<HostStateChange>::RemoveListener(this);
   }
   // Each id is followed by a semicolon, so a notification with ids a and b reads "vm:a;b;" and
   // one without changes reads "vm:".
   bool Handle(const Ref<Notification<VmStateChange>>& posted) override {
      std::string text = "vm:";
      for (const auto& change : posted->GetChanges()) {
         text += change->id + ";";
      }
      seen.push_back(text);
      return true;
   }
   // Reads the first change alone, so a host notification has to carry at least one.
   bool Handle(const Ref<Notification<HostStateChange>>& posted) override {
      const auto& change = *posted->GetChanges()[0];
      seen.push_back("host:" + change.hostId + (change.capacityIncreased ? ":increased" : ""));
      return true;
   }

   std::vector<std::string> seen;
};

// The host is left unset, which makes this a report of the local host.
Ref<VmStateChange> PoweredOn(const std::string& id) {
   Ref<VmStateChange> change(new VmStateChange(id));
   change->pwrState = int32_t(Csi::Inventory::kPoweredOn);
   change->moId = "mo";
   return change;
}

class VmChangeStepsTest : public ::testing::Test {
protected:
   // The recorder is made after the manager, so whatever is posted while the manager is set up
   // does not appear in seen. The lock is taken last because FindHostLocked expects its caller to
   // hold it.
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      cluster = new InventoryTest::RecordingClusterManager();
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      postings = new VmPostings();
      QorLocker hold(manager->GetLock());
      manager->FindHostLocked(kLocalHostId)->state = 0;
   }
   // Takes the recorder off the notifications and clears the global cluster manager, so that
   // neither carries over into the next test.
   void TearDown() override {
      postings->Leave();
      Csi::Cluster::ClusterManagerHolder() = nullptr;
   }

   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   Ref<InventoryTest::RecordingClusterManager> cluster;
   Ref<VmPostings> postings;
   KelTest::DefaultLogCapture log;
};

using Strings = std::vector<std::string>;

// The second record equals what the first one stored, so no id is left to report. The notification
// is posted all the same, and a listener must cope with an empty one.
TEST_F(VmChangeStepsTest, UnchangedRecordsStillPostAnEmptyNotification) {
   manager->ProcessVmChange({PoweredOn("/vol/a/one.tpx")});
   manager->ProcessVmChange({PoweredOn("/vol/a/one.tpx")});
   EXPECT_EQ(postings->seen, (Strings{"vm:/vol/a/one.tpx;", "vm:"}));
}

// A VM whose power-off file is to be written again is held back until that is settled.
TEST_F(VmChangeStepsTest, AVmAwaitingItsPowerOffFileIsHeldBackUnlessItAsksToBeUnprotected) {
   // The mark has to be set before the record is processed. It holds back the record, not the
   // notification, which is still posted with no ids.
   manager->MarkPowerOffCreateRetry("/vol/a/one.tpx");
   manager->ProcessVmChange({PoweredOn("/vol/a/one.tpx")});
   EXPECT_EQ(postings->seen, Strings{"vm:"});
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessVmChange] Not notifying vm change for "
                            "/vol/a/one.tpx since PM needs to retry creating power-off file"));
   // Carries just the id and the request to end protection, and passes although the mark is still
   // set.
   Ref<VmStateChange> unprotect(new VmStateChange("/vol/a/one.tpx"));
   unprotect->unProtectReq = Csi::kFlagTrue;
   manager->ProcessVmChange({unprotect});
   EXPECT_EQ(postings->seen.back(), "vm:/vol/a/one.tpx;");
   // Marking the VM again logs that it is already in the set, which shows that the unprotect
   // request did not clear the mark.
   manager->MarkPowerOffCreateRetry("/vol/a/one.tpx");
   EXPECT_TRUE(log.Contains("vm /vol/a/one.tpx already in retryCreatePowerOff set"));
}

TEST_F(VmChangeStepsTest, ASlaveForwardsWhatItPostsAndTheMasterHearsOfFreedBandwidth) {
   cluster->master = new InventoryTest::RecordingMaster("host-9");
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterSlave);
   // The second record repeats the first and changes nothing, and the master gets one message for
   // the whole batch.
   manager->ProcessVmChange({PoweredOn("/vol/a/one.tpx"), PoweredOn("/vol/a/one.tpx")});
   // Fatal on failure, because the next line reads the first message.
   ASSERT_EQ(cluster->master->Sent().size(), 1u);
   EXPECT_EQ(cluster->master->Sent()[0].type, 7u);

   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   // Builds a map with one entry under key 4000, so that two records differ in the reserved amount
   // alone.
   const auto reservation = [](uint32_t amount) {
      return std::shared_ptr<const Csi::Inventory::VnicResInfoMap>(
          new Csi::Inventory::VnicResInfoMap{
              {4000, new Csi::Inventory::VnicReservation("dvs-a", amount, 0)}});
   };
   Ref<VmStateChange> reserve(new VmStateChange("/vol/a/one.tpx"));
   reserve->vnicResInfo = reservation(100);
   Ref<VmStateChange> lower(new VmStateChange("/vol/a/one.tpx"));
   lower->vnicResInfo = reservation(10);
   // Within one batch the VM's reservation goes up to 100 and then down to 10. The decrease is
   // enough to announce increased capacity on the local host, and that notification comes last,
   // after the one for the VM.
   manager->ProcessVmChange({reserve, lower});
   EXPECT_EQ(postings->seen.back(), "host:__localhost__:increased");
   // Still the one message sent while this host was a slave.
   EXPECT_EQ(cluster->master->Sent().size(), 1u) << "the master forwards nothing";
}

TEST_F(VmChangeStepsTest, ASnapshotRequestAnnouncesTheVmOrItsRemoval) {
   manager->ProcessVmChange({PoweredOn("/vol/a/one.tpx")});
   // Drops the entry of the power-on, so the comparison below covers the two snapshot requests
   // alone.
   postings->seen.clear();
   manager->ProcessVmSnapshotRequest(new Csi::Notifications::VmSnapshotRequest("/vol/a/one.tpx"));
   // No record of this VM was ever applied, so a removal is announced in place of its stored
   // state. The recorder keeps ids only and shows both requests alike; the log lines tell them
   // apart.
   manager->ProcessVmSnapshotRequest(new Csi::Notifications::VmSnapshotRequest("/vol/a/two.tpx"));
   EXPECT_EQ(postings->seen, (Strings{"vm:/vol/a/one.tpx;", "vm:/vol/a/two.tpx;"}));
   EXPECT_TRUE(log.Contains("Construct VmStatechange with vm snapshot: id=/vol/a/one.tpx"));
   EXPECT_TRUE(log.Contains("VM /vol/a/two.tpx doesn't exist in local inventory - sending removed "
                            "notification"));
}

} // namespace
