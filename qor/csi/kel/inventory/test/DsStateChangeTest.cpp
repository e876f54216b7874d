// Datastore records applied to the inventory: what is stored, what is passed on, what is
// logged.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::kLocalHostId;
using Csi::Notifications::DsStateChange;
using Pelion::Ref;
namespace Kind = Csi::Notifications;

// Feeds datastore change records straight into an inventory and checks what each leaves behind. A
// record goes through Apply(), whose result tells whether listeners would be told of it, and
// Stored() then shows the datastore the inventory holds. SaveToInventory() may rewrite the record
// in place, for example from Enabled to Added, so tests keep their reference and look at it
// afterwards. Outcomes depend on what came before: the disabled mark, the cluster state and
// earlier records of the same path carry over within a test.
class DsStateChangeTest : public ::testing::Test {
protected:
   void SetUp() override { manager = InventoryTest::MakeManager(agent); }

   // Applies a record as the update queue does; `change` shows what listeners would get.
   bool Apply(const Ref<DsStateChange>& change) {
      // SaveToInventory() runs with the manager's lock held by its caller. The lock is let go on
      // return, so Stored() is called without it.
      QorLocker hold(manager->GetLock());
      return change->SaveToInventory();
   }
   // An empty host stands for the local one. The two ids differ so that the stored id tells whose
   // add came last.
   Ref<DsStateChange> Change(int32_t type, const std::string& host = "") {
      Ref<DsStateChange> change(new DsStateChange(kPath, type, int32_t(Csi::Inventory::Nfs),
                                                  Pelion::Optional<std::string>()));
      change->kovdMoId = std::string(host.empty() ? "ds-1" : "ds-remote");
      change->host = host;
      return change;
   }
   // A null reference means the inventory holds nothing at this path, which is how the tests check
   // a removal.
   Ref<Csi::Inventory::Datastore> Stored() {
      Ref<Csi::Inventory::Datastore> stored;
      manager->GetDatastore(kPath, stored);
      return stored;
   }

   const std::string kPath = "/orfs/volumes/nfs1";
   InventoryTest::FakeHostAgent agent;
   Csi::Inventory::InventoryManagerImpl* manager = nullptr;
   KelTest::DefaultLogCapture log;
};

// Listeners never see a remove for an add they never saw.
TEST_F(DsStateChangeTest, ADisabledDatastoreIsHiddenUntilEnabled) {
   manager->SetDatastoreDisabledForTests(kPath, true);
   // The add is stored but not passed on, and localAddNotified stays false as the memory of that.
   EXPECT_FALSE(Apply(Change(Kind::Added)));
   ASSERT_TRUE(Stored());
   EXPECT_FALSE(Stored()->localAddNotified);
   EXPECT_FALSE(Apply(Change(Kind::Updated)));

   manager->SetDatastoreDisabledForTests(kPath, false);
   Ref<DsStateChange> accessible = Change(Kind::Updated);
   accessible->accessible = Csi::kFlagTrue;
   EXPECT_TRUE(Apply(accessible));
   // With its own id reset, the record has to be filled in from the stored datastore: it comes out
   // as Added with ds-1 and the accessible flag that the update before it saved.
   Ref<DsStateChange> enabled = Change(Kind::Enabled);
   enabled->kovdMoId.Reset();
   EXPECT_TRUE(Apply(enabled));
   EXPECT_EQ(enabled->changeType, Kind::Added);
   EXPECT_EQ(enabled->kovdMoId, Pelion::Optional<std::string>("ds-1"));
   EXPECT_EQ(enabled->accessible, Csi::kFlagTrue);
   EXPECT_TRUE(log.Contains("__localhost__ reported datastore /orfs/volumes/nfs1 (kovdMoId ds-1) "
                            "enabled. Treat as ADD "));
   EXPECT_TRUE(Stored()->localAddNotified);

   manager->SetDatastoreDisabledForTests(kPath, true);
   // An add while disabled clears the flag the enable had set, so the unmount below is held back
   // as well.
   EXPECT_FALSE(Apply(Change(Kind::Added)));
   EXPECT_TRUE(log.Contains("Resetting localAddNotified flag to false for /orfs/volumes/nfs1"));
   EXPECT_FALSE(Apply(Change(Kind::Unmounted)));
   EXPECT_TRUE(log.Contains("Datastore /orfs/volumes/nfs1 had a suppressed ADD that was not "
                            "notified, suppressing remove"));
   EXPECT_FALSE(Stored()) << "the remove is applied, only not passed on";

   // The datastore is gone and the mark is still set, so this enable does not become an add.
   Ref<DsStateChange> unknownEnable = Change(Kind::Enabled);
   EXPECT_FALSE(Apply(unknownEnable));
   EXPECT_FALSE(Apply(Change(Kind::Unmounted))) << "a remove of a path never held";
}

TEST_F(DsStateChangeTest, ALocalAddThatWasPassedOnLetsItsRemoveThrough) {
   EXPECT_TRUE(Apply(Change(Kind::Added)));
   EXPECT_TRUE(Apply(Change(Kind::Unmounted)));
   EXPECT_FALSE(Stored());
}

TEST_F(DsStateChangeTest, OnTheMasterTheLastHostsUnmountIsARemoval) {
   // In state 3 the hosts left decide the type. Two adds give two mount hosts; the unmount by
   // host-2 leaves one and stays Unmounted, the local one leaves none and becomes Removed.
   manager->SetClusterStateForTests(3);
   EXPECT_TRUE(Apply(Change(Kind::Added)));
   EXPECT_TRUE(Apply(Change(Kind::Added, "host-2")));
   EXPECT_EQ(Stored()->mountHosts.size(), 2u);
   EXPECT_EQ(Stored()->kovdMoId, "ds-remote") << "the last add's id";

   Ref<DsStateChange> first = Change(Kind::Unmounted, "host-2");
   EXPECT_TRUE(Apply(first));
   EXPECT_EQ(first->changeType, Kind::Unmounted);
   Ref<DsStateChange> last = Change(Kind::Unmounted);
   EXPECT_TRUE(Apply(last));
   EXPECT_EQ(last->changeType, Kind::Removed);

   // In state 2 the single host's unmount is the last one too, yet its type is left alone.
   manager->SetClusterStateForTests(2);
   EXPECT_TRUE(Apply(Change(Kind::Added)));
   Ref<DsStateChange> slaves = Change(Kind::Unmounted);
   EXPECT_TRUE(Apply(slaves));
   EXPECT_EQ(slaves->changeType, Kind::Unmounted);
}

TEST_F(DsStateChangeTest, LocksChangeTheFlagOnlyOnTheMaster) {
   EXPECT_TRUE(Apply(Change(Kind::Added)));
   // Outside state 3 a lock record is still passed on, but the stored flag does not move.
   EXPECT_TRUE(Apply(Change(Kind::Locked)));
   EXPECT_FALSE(Stored()->locked);
   manager->SetClusterStateForTests(3);
   EXPECT_TRUE(Apply(Change(Kind::Locked)));
   EXPECT_TRUE(Stored()->locked);
   EXPECT_TRUE(log.Contains("__localhost__ reported datastore /orfs/volumes/nfs1 is now locked"));
   EXPECT_TRUE(Apply(Change(Kind::Unlocked)));
   EXPECT_FALSE(Stored()->locked);
   for (const int32_t type : {Kind::Disabled, Kind::LockedRemotely, Kind::LockError}) {
      EXPECT_TRUE(Apply(Change(type)));
   }
   EXPECT_TRUE(log.Contains("Processing locked remotely update for /orfs/volumes/nfs1 (ds-1) from "
                            "__localhost__"));
}

TEST_F(DsStateChangeTest, AnUpdateThatChangesNothingLosesItsAccessibleFlag) {
   Ref<DsStateChange> added = Change(Kind::Added);
   added->accessible = Csi::kFlagTrue;
   added->inaccessibleReason = Csi::TriState<std::string>::Null();
   EXPECT_TRUE(Apply(added));
   // The record's host was empty, yet the set holds kLocalHostId: the empty name is replaced
   // before it is stored.
   EXPECT_EQ(Stored()->accessibleHosts, std::unordered_set<std::string>{kLocalHostId});

   Ref<DsStateChange> same(new DsStateChange(kPath));
   same->accessible = Csi::kFlagTrue;
   // Null() is a set value meaning "no reason", not an unset field. Flag and reason both equal
   // what is stored, so both are unset, while the record itself still passes.
   same->inaccessibleReason = Csi::TriState<std::string>::Null();
   EXPECT_TRUE(Apply(same));
   EXPECT_FALSE(Csi::IsFlagSet(same->accessible));
   EXPECT_FALSE(same->inaccessibleReason.IsSet());
   EXPECT_TRUE(log.Contains("Unset _accessible for datastore (/orfs/volumes/nfs1)."));

   Ref<DsStateChange> lost(new DsStateChange(kPath));
   // This differs from the stored state, so the flag stays in the record and the local host leaves
   // the accessible set.
   lost->accessible = Csi::kFlagFalse;
   lost->inaccessibleReason = Csi::TriState<std::string>::Of("AllPathsDown_Start");
   EXPECT_TRUE(Apply(lost));
   EXPECT_EQ(lost->accessible, Csi::kFlagFalse);
   EXPECT_TRUE(Stored()->accessibleHosts.empty());
   EXPECT_EQ(Stored()->inaccessibleReason, Pelion::Optional<std::string>("AllPathsDown_Start"));
   EXPECT_TRUE(log.Contains("Datastore (/orfs/volumes/nfs1) is inaccessible to __localhost__."));
   EXPECT_TRUE(
       log.Contains("Datastore (/orfs/volumes/nfs1) has inaccessibleReason AllPathsDown_Start for "
                    "__localhost__."));
}

TEST_F(DsStateChangeTest, AChangeTypeOutsideTheEnumerationIsRefused) {
   EXPECT_TRUE(Apply(Change(Kind::Added)));
   // 42 matches no change type, so the record is refused and the datastore added before it stays.
   EXPECT_FALSE(Apply(Change(42)));
   EXPECT_TRUE(log.Contains("Unknown change type 42 for datastore /orfs/volumes/nfs1"));
   EXPECT_TRUE(Stored());
}

} // namespace
