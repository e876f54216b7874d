// VM, heartbeat and application records applied to the inventory: what the stored VM becomes
// and which records listeners hear of.
#include "qor/csi/kel/inventory/InventoryChangeApplier.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Csi::Notifications::VmStateChange;
using Pelion::Optional;
using Pelion::Ref;
namespace Inv = Csi::Inventory;

// The id under which the helpers below create, find and edit the one VM most tests work on.
const char kVm[] = "/vol/a/vm.tpx";

class VmStateChangeApplyTest : public ::testing::Test {
protected:
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      cluster = new InventoryTest::RecordingClusterManager();
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      QorLocker hold(manager->GetLock());
      Inv::Host* local = manager->FindHostLocked(kLocalHostId);
      local->state = 0;
      // The version decides how a power-off without a clean flag is read, so it starts from a
      // fixed value.
      local->version = "6.5.0";
   }
   void TearDown() override { Csi::Cluster::ClusterManagerHolder() = nullptr; }

   // SaveToInventory runs with the inventory lock held. Its result says whether the record is
   // still worth passing to listeners. The call also changes the record itself, clearing or
   // filling fields, which is why the tests look at the record afterwards.
   bool Apply(const Ref<VmStateChange>& change, bool* decreased = nullptr) {
      QorLocker hold(manager->GetLock());
      // Takes the decrease flag for callers that did not ask for it.
      bool ignored = false;
      return change->SaveToInventory(decreased != nullptr ? *decreased : ignored);
   }
   // A report of the VM's power state from `host` (empty: this host).
   Ref<VmStateChange> Power(int32_t state, const std::string& host = "") {
      Ref<VmStateChange> change(new VmStateChange(kVm));
      change->pwrState = state;
      change->host = host;
      // Tells the reporting hosts apart: "mo-local" for this host, "mo-host-2" for host-2.
      change->moId = "mo-" + (host.empty() ? std::string("local") : host);
      return change;
   }
   // States outright whether the power-off was clean. Power() leaves that unset, and the inventory
   // then has to decide.
   Ref<VmStateChange> PowerOff(bool clean, const std::string& host = "") {
      Ref<VmStateChange> change = Power(Inv::kPoweredOff, host);
      change->cleanPwrOff = Csi::TriState<bool>::Of(clean);
      return change;
   }
   void AddHost(const std::string& id) {
      QorLocker hold(manager->GetLock());
      Ref<Inv::Host> host(new Inv::Host(id));
      manager->AddHostLocked(host);
   }
   // Gives a null reference when the VM is not in the inventory, so a test checks it before
   // reading fields. Called without the lock, unlike the methods whose names end in Locked.
   Ref<Inv::Vm> Stored() {
      Ref<Inv::Vm> vm;
      manager->GetVm(kVm, vm);
      return vm;
   }
   // Changes the stored VM directly, past the record handling. The VM must exist, since the result
   // of the lookup is dereferenced unchecked.
   void Edit(const std::function<void(Inv::Vm&)>& edit) {
      QorLocker hold(manager->GetLock());
      edit(*manager->FindVmLocked(kVm));
   }

   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   Ref<InventoryTest::RecordingClusterManager> cluster;
   KelTest::DefaultLogCapture log;
};

TEST_F(VmStateChangeApplyTest, ReportsOfUnknownAndRemovedVms) {
   Ref<VmStateChange> unprotect(new VmStateChange(kVm));
   unprotect->protected_ = Csi::kFlagFalse;
   // The record is passed on although the VM is unknown, but it must not leave a VM behind.
   EXPECT_TRUE(Apply(unprotect));
   EXPECT_FALSE(Stored()) << "nothing is created";

   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   AddHost("host-2");
   EXPECT_TRUE(Apply(Power(Inv::kPoweredOn)));
   // The second host is added to the VM's hosts, but the power state stays as it was, so listeners
   // have nothing new to hear.
   EXPECT_FALSE(Apply(Power(Inv::kPoweredOn, "host-2"))) << "powered on already";
   Ref<VmStateChange> removed(new VmStateChange(kVm));
   removed->removed = Csi::kFlagTrue;
   // This host loses the VM while host-2 still holds it. The record therefore goes out with its
   // removed flag taken back and pwrLocalHost set to false, and the stored VM loses its local host
   // entry and local id.
   EXPECT_TRUE(Apply(removed));
   EXPECT_FALSE(Csi::IsFlagSet(removed->removed)) << "the cluster still has it";
   EXPECT_EQ(removed->pwrLocalHost, Csi::kFlagFalse);
   ASSERT_TRUE(Stored());
   EXPECT_EQ(Stored()->hosts.count(kLocalHostId), 0u);
   EXPECT_EQ(Stored()->localKovdMoId, "");
}

// A clean power-off seen here: the user's, unless the agent itself was powering it off.
TEST_F(VmStateChangeApplyTest, ACleanLocalPowerOffIsTheUsersUnlessTheAgentsOwn) {
   // The expected reason and unprotect request are filled into the power-off record by Apply(). A
   // user's power-off asks to end protection, except for an FT secondary; the agent's own asks for
   // nothing.
   const struct {
      bool byAgent;
      int32_t vmType;
      int32_t reason;
      Csi::TriStateFlag unProtectReq;
   } cases[] = {
       {false, Inv::kNonFt, Inv::kUserAction, Csi::kFlagTrue},
       {false, Inv::kFtSecondary, Inv::kUserAction, Csi::kFlagUnset},
       {true, Inv::kNonFt, Inv::kKelPowerOff, Csi::kFlagUnset},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.byAgent ? "agent" : "user");
      // A fresh manager for each case, so that no VM or power-off mark is left from the one
      // before. The local host's state has to be set again for the same reason.
      manager = InventoryTest::MakeManager(agent);
      {
         QorLocker hold(manager->GetLock());
         manager->FindHostLocked(kLocalHostId)->state = 0;
      }
      cluster->removedPowerOffFiles.clear();
      Ref<VmStateChange> on = Power(Inv::kPoweredOn);
      on->desireProtected = Csi::kFlagTrue;
      on->vmType = c.vmType;
      on->cnxState = 1; // disconnected: only the agent's own power-off is passed on
      EXPECT_FALSE(Apply(on));
      ASSERT_TRUE(Stored());
      if (c.byAgent) {
         // Must come before the power-off record, which is attributed to the agent because of this
         // mark.
         manager->MarkVmPowerOff(kVm);
      }
      Ref<VmStateChange> off = PowerOff(true);
      EXPECT_EQ(Apply(off), c.byAgent);
      EXPECT_EQ(off->pwrStateReason, Optional<int32_t>(c.reason));
      EXPECT_EQ(off->unProtectReq, c.unProtectReq);
      // Applying the power-off leaves no mark, so a later power-off would not be taken for the
      // agent's.
      EXPECT_FALSE(manager->IsPoweringOffLocked(kVm));
      EXPECT_EQ(Stored()->localPowerState, Optional<int32_t>(Inv::kPoweredOff));
      // The list was cleared before the power-on, so this counts the removals of both records
      // together.
      EXPECT_EQ(cluster->removedPowerOffFiles.size(), c.byAgent ? 1u : 2u);
   }
}

TEST_F(VmStateChangeApplyTest, APowerOffWithoutACleanFlagIsCleanUnlessTheVmIsInaccessible) {
   Ref<VmStateChange> on = Power(Inv::kPoweredOn);
   // Makes the VM inaccessible, the one condition under which a missing clean flag may be read as
   // unclean.
   on->cnxState = 3;
   EXPECT_TRUE(Apply(on));
   // For an inaccessible VM the host version decides: on 6.5.0 the power-off counts as unclean, on
   // the two older versions as clean.
   const struct {
      const char* version;
      bool clean;
   } cases[] = {{"6.5.0", false}, {"4.1.0", true}, {"3.5", true}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.version);
      {
         QorLocker hold(manager->GetLock());
         manager->FindHostLocked(kLocalHostId)->version = c.version;
         // Puts the VM back to powered on, since the round before left it off and a repeated
         // power-off would be no change.
         manager->FindVmLocked(kVm)->localPowerState = int32_t(Inv::kPoweredOn);
      }
      Ref<VmStateChange> off = Power(Inv::kPoweredOff);
      // The result does not matter here. What counts is the clean flag that the call fills into
      // the record.
      Apply(off);
      EXPECT_EQ(off->cleanPwrOff, Csi::TriState<bool>::Of(c.clean));
   }
   EXPECT_TRUE(
       log.Contains("[VmStateChange::SavePowerChange] Treating power off as clean for vm "));
   EXPECT_TRUE(log.Contains("Treating power off as unclean for inaccessible vm /vol/a/vm.tpx"));
}

TEST_F(VmStateChangeApplyTest, OnTheMasterPowerReportsOfOtherHostsMoveTheClusterWideState) {
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   AddHost("host-2");
   AddHost("host-3");
   Ref<VmStateChange> on = Power(Inv::kPoweredOn, "host-2");
   on->desireProtected = Csi::kFlagTrue;
   // The report names another host, so it sets the cluster-wide powerState and adds host-2 with
   // its id to the VM's hosts. localPowerState is kept apart for what this host sees.
   EXPECT_TRUE(Apply(on));
   ASSERT_TRUE(Stored());
   EXPECT_EQ(Stored()->powerState, Inv::kPoweredOn);
   EXPECT_EQ(Stored()->hosts.at("host-2"), "mo-host-2");

   // Unclean, from the only host that ran it: unknown, and the host forgets it.
   EXPECT_TRUE(Apply(PowerOff(false, "host-2")));
   ASSERT_TRUE(Stored());
   EXPECT_EQ(Stored()->powerState, Inv::kPowerUnknown);
   EXPECT_TRUE(Stored()->hosts.empty());

   // Running on two: a clean power-off on one only drops that association.
   EXPECT_TRUE(Apply(Power(Inv::kPoweredOn, "host-2")));
   EXPECT_FALSE(Apply(Power(Inv::kPoweredOn, "host-3"))) << "already powered on";
   // host-2 still runs the VM, so there is no change to pass on.
   EXPECT_FALSE(Apply(PowerOff(true, "host-3")));
   EXPECT_EQ(Stored()->hosts.count("host-3"), 0u);
   EXPECT_EQ(Stored()->powerState, Inv::kPoweredOn);
}

TEST_F(VmStateChangeApplyTest, ASeededProtectedVmKeepsItsPowerStateOnlyWhenNoHostHasIt) {
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   AddHost("host-2");
   // What a new master seeds from a datastore's protected list.
   auto seeded = [](const std::string& path) {
      // Holds an unknown power state and both protection flags but names no host, so applying it
      // gives the VM no host either.
      Ref<VmStateChange> change(new VmStateChange(path));
      change->pwrState = Inv::kPowerUnknown;
      change->protected_ = Csi::kFlagTrue;
      change->desireProtected = Csi::kFlagTrue;
      return change;
   };
   const std::string unseenPath = "/vol/a/unseen.tpx";
   Ref<VmStateChange> unseen = seeded(unseenPath);
   EXPECT_TRUE(Apply(unseen));
   EXPECT_EQ(unseen->pwrState, Optional<int32_t>(Inv::kPowerUnknown))
       << "the policies must watch a protected VM that no host runs";
   Ref<Inv::Vm> stored;
   ASSERT_TRUE(manager->GetVm(unseenPath, stored));
   EXPECT_EQ(stored->powerState, Inv::kPowerUnknown);
   EXPECT_TRUE(stored->hosts.empty());

   // A VM a host reported first keeps its state, and the seeded record passes that one on.
   EXPECT_TRUE(Apply(Power(Inv::kPoweredOn, "host-2")));
   Ref<VmStateChange> running = seeded(kVm);
   // The record arrives with an unknown power state and leaves with the stored one. Without that,
   // listeners would take a running VM for one to watch.
   EXPECT_TRUE(Apply(running));
   EXPECT_EQ(running->pwrState, Optional<int32_t>(Inv::kPoweredOn));
   EXPECT_EQ(Stored()->powerState, Inv::kPoweredOn);
}

TEST_F(VmStateChangeApplyTest, ADatastoreMapIsTheSameOnlyWhenItsKeysAreTheSameObjects) {
   EXPECT_TRUE(Apply(Power(Inv::kPoweredOn)));
   // The keys are shared pointers, and two maps match only if they hold the same key objects.
   // Equal text in separate key objects counts as a change.
   auto map = std::make_shared<Inv::DatastoresInUseMap>();
   (*map)[std::make_shared<Csi::StringKey>("ds-1")] = false;
   Ref<VmStateChange> first(new VmStateChange(kVm));
   first->datastoresInUse = map;
   EXPECT_TRUE(Apply(first));
   Ref<VmStateChange> same(new VmStateChange(kVm));
   same->datastoresInUse = map;
   // The same map again is no news: the field is taken out of the record, and with nothing else in
   // it the record is not passed on.
   EXPECT_FALSE(Apply(same));
   EXPECT_FALSE(same->datastoresInUse) << "the record no longer carries it";
   auto fresh = std::make_shared<Inv::DatastoresInUseMap>();
   (*fresh)[std::make_shared<Csi::StringKey>("ds-1")] = false;
   Ref<VmStateChange> equalText(new VmStateChange(kVm));
   equalText->datastoresInUse = fresh;
   // Holds "ds-1" and false just as the first map does, but under a new key object, so it is
   // passed on as changed. Code that wants equal reports to be dropped has to reuse its keys.
   EXPECT_TRUE(Apply(equalText));
}

TEST_F(VmStateChangeApplyTest, FtReportsAreSuppressedWhileTheVmRunsElsewhereOrMigrates) {
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   AddHost("host-2");
   AddHost("host-3");
   EXPECT_TRUE(Apply(Power(Inv::kPoweredOn, "host-2")));
   Ref<VmStateChange> enabled(new VmStateChange(kVm));
   enabled->host = "host-3";
   // The report comes from host-3 while host-2 runs the VM, so the field is cleared and nothing
   // remains to pass on.
   enabled->ftState = 2;
   EXPECT_FALSE(Apply(enabled));
   EXPECT_FALSE(enabled->ftState.IsSet());
   EXPECT_TRUE(log.Contains("Suppress enabled state from host host-3, since the FT VM "
                            "/vol/a/vm.tpx is running somewhere else."));

   // Makes the stored VM an FT primary with a pair, so that the later change to non FT has
   // something to clear.
   Edit([](Inv::Vm& vm) {
      vm.vmType = Inv::kFtPrimary;
      vm.ftPairCfg = std::string("/vol/b/pair.tpx");
      vm.isCptFt = Csi::kFlagTrue;
   });
   // Adds host-3 beside host-2. With the VM on two hosts the next report is taken as part of a
   // migration and suppressed.
   EXPECT_FALSE(Apply(Power(Inv::kPoweredOn, "host-3")));
   Ref<VmStateChange> nonFt(new VmStateChange(kVm));
   nonFt->host = "host-3";
   nonFt->vmType = Inv::kNonFt;
   EXPECT_FALSE(Apply(nonFt)) << "on two hosts: being migrated";
   EXPECT_EQ(Stored()->vmType, Inv::kFtPrimary);

   // Leaves the VM on host-2 alone, which ends the suppression.
   EXPECT_FALSE(Apply(PowerOff(true, "host-3")));
   // Set again because the record was already applied once, and a suppressed field may have been
   // taken out of it.
   nonFt->vmType = Inv::kNonFt;
   EXPECT_TRUE(Apply(nonFt));
   // The change of type also clears the pair's path and the isCptFt flag, so no FT data stays
   // behind on a VM that is no longer FT.
   EXPECT_EQ(Stored()->vmType, Inv::kNonFt);
   EXPECT_FALSE(Stored()->ftPairCfg.IsSet());
   EXPECT_FALSE(Csi::IsFlagSet(Stored()->isCptFt));
   EXPECT_TRUE(log.Contains("vmType=non ft noLongerFtVm"));
}

TEST_F(VmStateChangeApplyTest, AReservationDecreaseOnOneBackingCountsWhateverTheOthersDo) {
   // Builds reservations under two keys, 4000 and 4001, whose amounts can move in opposite
   // directions.
   const auto reservations = [](uint32_t a, uint32_t b) {
      return std::shared_ptr<const Inv::VnicResInfoMap>(
          new Inv::VnicResInfoMap{{4000, new Inv::VnicReservation("dvs-a", a, 0)},
                                  {4001, new Inv::VnicReservation("dvs-b", b, 0)}});
   };
   Ref<VmStateChange> first = Power(Inv::kPoweredOn);
   first->vnicResInfo = reservations(100, 100);
   // Starts as true to show that the call writes false for a first reservation, which cannot be a
   // decrease.
   bool decreased = true;
   EXPECT_TRUE(Apply(first, &decreased));
   EXPECT_FALSE(decreased);
   Ref<VmStateChange> second(new VmStateChange(kVm));
   // Key 4000 falls from 100 to 50 while key 4001 rises from 100 to 500. The sum grows from 200 to
   // 550, yet a decrease is reported, because each key is compared by itself.
   second->vnicResInfo = reservations(50, 500);
   EXPECT_TRUE(Apply(second, &decreased));
   EXPECT_TRUE(decreased);
}

TEST_F(VmStateChangeApplyTest, HeartbeatRecordsPassOnOnlyWhatListenersWatch) {
   using Csi::Notifications::VmHeartbeatStateChange;
   // An empty guest or tools value, or an unset standby flag, means that the record says nothing
   // about that field.
   const auto heartbeat = [](Optional<int32_t> guest, Optional<int32_t> tools,
                             Csi::TriStateFlag standby, const std::string& host) {
      Ref<VmHeartbeatStateChange> change(new VmHeartbeatStateChange(
          kVm, guest, Csi::kFlagUnset, Optional<int32_t>(), tools, standby));
      change->host = host;
      return change;
   };
   // Heartbeat records have their own SaveToInventory without the decrease flag, so Apply() does
   // not fit them. The lock is needed just the same.
   const auto apply = [this](const Ref<VmHeartbeatStateChange>& change) {
      QorLocker hold(manager->GetLock());
      return change->SaveToInventory();
   };
   EXPECT_FALSE(apply(heartbeat(1, {}, Csi::kFlagUnset, ""))) << "no such VM";
   EXPECT_TRUE(Apply(Power(Inv::kPoweredOn)));
   // Tools status and standby are stored but not passed on by themselves; a change of the guest
   // heartbeat is what listeners hear of.
   EXPECT_FALSE(apply(heartbeat({}, 3, Csi::kFlagUnset, "")));
   EXPECT_FALSE(apply(heartbeat({}, {}, Csi::kFlagTrue, "")));
   EXPECT_EQ(Stored()->toolsStatus, Optional<int32_t>(3));
   EXPECT_EQ(Stored()->onlineStandby, Csi::kFlagTrue);
   Ref<VmHeartbeatStateChange> green = heartbeat(1, {}, Csi::kFlagUnset, "");
   EXPECT_TRUE(apply(green));
   // Brings a tools status and no guest heartbeat, and Apply fills in the stored heartbeat of 1.
   Ref<VmHeartbeatStateChange> silent = heartbeat({}, 1, Csi::kFlagUnset, "");
   apply(silent);
   EXPECT_EQ(silent->guestHB, Optional<int32_t>(1)) << "listeners see the current status";

   // A peer speaks only of the VMs it holds.
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   // host-7 is not among the VM's hosts, so its heartbeat of 3 is dropped and the stored 1 stays.
   EXPECT_FALSE(apply(heartbeat(3, {}, Csi::kFlagUnset, "host-7")));
   EXPECT_EQ(Stored()->guestHB, Optional<int32_t>(1));
   Ref<Csi::Notifications::VmAppStateChange> app(
       new Csi::Notifications::VmAppStateChange(kVm, Optional<int32_t>(2)));
   app->host = "host-7";
   {
      QorLocker hold(manager->GetLock());
      EXPECT_FALSE(app->SaveToInventory());
      // Without a host the same record counts as this host's own and is accepted. Applied once
      // more it changes nothing and is not passed on.
      app->host.clear();
      EXPECT_TRUE(app->SaveToInventory());
      EXPECT_FALSE(app->SaveToInventory()) << "unchanged";
   }
   EXPECT_TRUE(log.Contains("Ignoring vm /vol/a/vm.tpx from host host-7, which does not hold it"));
}

} // namespace
