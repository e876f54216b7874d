// A change of role: what the model keeps, what the master is sent and what listeners see; and
// the VM-to-host associations the model keeps in step.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Csi::Notifications::ClusterStateChange;
using Csi::Notifications::DsStateChange;
using Csi::Notifications::Notification;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;

// Every notification of the role's kinds in posting order, "kind[:full]:items".
class Postings : public Csi::Notifications::NotificationHandler<ClusterStateChange>,
                 public Csi::Notifications::NotificationHandler<DsStateChange>,
                 public Csi::Notifications::NotificationHandler<VmStateChange>,
                 public Pelion::ObjectImpl {
public:
   // The object registers itself with three notification kinds, so Leave must be called before it
   // goes; the fixture does this in TearDown.
   Postings() {
      Notification<ClusterStateChange>::AddListener(this);
      Notification<DsStateChange>::AddListener(this);
      Notification<VmStateChange>::AddListener(this);
   }
   void Leave() {
      Notification<ClusterStateChange>::RemoveListener(this);
      Notification<DsStateChange>::RemoveListener(this);
      Notification<VmStateChange>::RemoveListener(this);
   }
   bool Handle(const Ref<Notification<ClusterStateChange>>& posted) override {
      // Reads the first change alone, so a state notification must not be empty.
      seen.push_back("state:" + std::to_string(posted->GetChanges()[0]->state));
      return true;
   }
   bool Handle(const Ref<Notification<DsStateChange>>& posted) override {
      // A complete list with one datastore gives "ds:full:/vol/a;", and an empty complete list
      // gives just "ds:full:".
      std::string text = posted->IsCompleteList() ? "ds:full:" : "ds:";
      for (const auto& change : posted->GetChanges()) {
         text += change->path + ";";
      }
      seen.push_back(text);
      return true;
   }
   bool Handle(const Ref<Notification<VmStateChange>>& posted) override {
      std::string text = posted->IsCompleteList() ? "vm:full:" : "vm:";
      for (const auto& change : posted->GetChanges()) {
         text += change->id + ";";
      }
      seen.push_back(text);
      return true;
   }

   std::vector<std::string> seen;
};

class ClusterChangeStepsTest : public ::testing::Test {
protected:
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      cluster = new InventoryTest::RecordingClusterManager();
      // The holder is process-wide, so TearDown clears it again to keep one test's cluster out of
      // the next.
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      // Listening starts before the host agent connects. The first test finds "state:1" as its
      // first entry, so the two connection steps below post nothing of these kinds.
      postings = new Postings();
      // The host agent connected and its first full state loaded.
      manager->ProcessHostAgentCnxChange(1);
      manager->ProcessHostAgentCnxChange(2);
   }
   void TearDown() override {
      postings->Leave();
      Csi::Cluster::ClusterManagerHolder() = nullptr;
   }
   void AddHost(const std::string& id, int32_t state) {
      // The manager's methods that end in Locked need its lock held by the caller.
      QorLocker hold(manager->GetLock());
      Ref<Csi::Inventory::Host> host(new Csi::Inventory::Host(id));
      host->state = state;
      manager->AddHostLocked(host);
   }
   // The VM made or found, associated with each host in turn.
   void AddVm(const std::string& id, const std::vector<std::string>& hostIds,
              bool desireProtected = false) {
      QorLocker hold(manager->GetLock());
      Ref<Csi::Inventory::Vm> vm(manager->FindVmLocked(id));
      // For a VM that is already known, desireProtected is ignored; the argument counts only when
      // the VM is made here.
      if (!vm) {
         vm = new Csi::Inventory::Vm(id);
         vm->desireProtected = desireProtected;
      }
      if (hostIds.empty()) {
         // Empty host and id store the VM without any association.
         manager->AddVmLocked(vm, "", "");
      }
      for (const std::string& host : hostIds) {
         // The id is derived from the host, so host-2 gives "mo-host-2" and the expectations can
         // tell which host an association came from.
         manager->AddVmLocked(vm, host, "mo-" + host);
      }
   }
   // Gives an empty reference for a VM the model does not hold, which the tests use to check that
   // it is gone.
   Ref<Csi::Inventory::Vm> Stored(const std::string& id) {
      Ref<Csi::Inventory::Vm> vm;
      manager->GetVm(id, vm);
      return vm;
   }
   std::vector<std::string> VmsOn(const std::string& hostId) {
      InventoryManagerImpl::VmList list;
      manager->GetVmsOnHost(hostId, list);
      std::vector<std::string> ids;
      for (const auto& vm : list) {
         ids.push_back(vm->id);
      }
      // Sorted so that the expectations do not depend on the order of the list.
      std::sort(ids.begin(), ids.end());
      return ids;
   }
   std::vector<std::string> HostsOf(const std::string& id) {
      // An unknown VM gives an empty list, the same as a VM without hosts. The entries come out in
      // order of host id.
      std::vector<std::string> names;
      if (Ref<Csi::Inventory::Vm> vm = Stored(id)) {
         for (const auto& entry : vm->hosts) {
            names.push_back(entry.first + "=" + entry.second);
         }
      }
      return names;
   }

   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   Ref<InventoryTest::RecordingClusterManager> cluster;
   Ref<Postings> postings;
   KelTest::DefaultLogCapture log;
};

using Strings = std::vector<std::string>;

TEST_F(ClusterChangeStepsTest, LeavingUninitializedPostsTheStateThenTheWholeLocalState) {
   InventoryTest::Mount(*manager, kLocalHostId, {InventoryTest::Datastore("/vol/a", "ds-a")});
   manager->ProcessClusterChange(1);
   // The order is part of the check: state first, then datastores, then VMs. No VM was added, yet
   // the complete VM list is still posted, empty.
   EXPECT_EQ(postings->seen, (Strings{"state:1", "ds:full:/vol/a;", "vm:full:"}));
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessClusterChange] Cluster state changed "
                            "to Startup"));

   // The same state again changes nothing; Startup from Startup's neighbours posts no state.
   postings->seen.clear();
   // Asking for the current state again must post neither the state nor the lists.
   manager->ProcessClusterChange(1);
   EXPECT_TRUE(postings->seen.empty());
}

TEST_F(ClusterChangeStepsTest, ANewSlaveSendsDatastoresThenHostsAndNamesItsMaster) {
   InventoryTest::Mount(*manager, kLocalHostId, {InventoryTest::Datastore("/vol/a", "ds-a")});
   manager->ProcessClusterChange(1);
   // No master is set on the cluster yet, so the change of role goes through with just a log line.
   manager->ProcessClusterChange(InventoryManagerImpl::kClusterSlave);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessClusterChange] There is no master"));

   cluster->master = new InventoryTest::RecordingMaster("host-9");
   // Back to the earlier state first, because becoming a slave twice in a row would be no change
   // and send nothing.
   manager->ProcessClusterChange(1);
   postings->seen.clear();
   manager->ProcessClusterChange(InventoryManagerImpl::kClusterSlave);
   const std::vector<InventoryTest::SentMsg> sent = cluster->master->Sent();
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_EQ(sent[0].type, 10u);
   // Compares the start of the message and leaves the rest of its body open.
   EXPECT_EQ(sent[0].body.substr(0, 8), "6 /vol/a");
   EXPECT_EQ(sent[1].type, 11u);
   // Becoming a slave posts the full lists to the local listeners again, besides what goes to the
   // master.
   EXPECT_EQ(postings->seen, (Strings{"state:2", "ds:full:/vol/a;", "vm:full:"}));
   // The test never adds host-9 to the model, and the messages are still sent.
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessClusterChange] Master host host-9 not "
                            "in hostlist"));
}

// A host agent that reconnects empties the local part: a slave that joins before its first
// full state is loaded sends nothing, and sends the whole state once it is.
TEST_F(ClusterChangeStepsTest, ASlaveSendsItsFullStateOnlyFromAWholeModel) {
   cluster->master = new InventoryTest::RecordingMaster("host-9");
   // Drops the connection and brings it back without the step that reports the state as loaded,
   // which leaves the model incomplete when the role changes.
   manager->ProcessHostAgentCnxChange(0);
   manager->ProcessHostAgentCnxChange(1);
   manager->ProcessClusterChange(1);
   manager->ProcessClusterChange(InventoryManagerImpl::kClusterSlave);
   EXPECT_TRUE(cluster->master->Sent().empty());
   EXPECT_TRUE(log.Contains("The host agent's state is not loaded yet"));

   // Mounted after the reconnect, which would have emptied it, and before the loaded report that
   // triggers the sending.
   InventoryTest::Mount(*manager, kLocalHostId, {InventoryTest::Datastore("/vol/a", "ds-a")});
   manager->ProcessHostAgentCnxChange(2);
   const std::vector<InventoryTest::SentMsg> sent = cluster->master->Sent();
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_EQ(sent[0].type, 10u);
   EXPECT_EQ(sent[0].body.substr(0, 8), "6 /vol/a");
   EXPECT_EQ(sent[1].type, 11u);

   // A late second report sends nothing again.
   manager->ProcessHostAgentCnxChange(2);
   // The total is still two, so the full state goes out once for this role.
   EXPECT_EQ(cluster->master->Sent().size(), 2u);
}

TEST_F(ClusterChangeStepsTest, OffTheMasterRoleTheModelShrinksToTheLocalHost) {
   manager->ProcessClusterChange(InventoryManagerImpl::kClusterMaster);
   AddHost("host-2", 0);
   InventoryTest::Mount(*manager, "host-2", {InventoryTest::Datastore("/vol/r", "ds-r")});
   InventoryTest::Mount(*manager, kLocalHostId, {InventoryTest::Datastore("/vol/a", "ds-a")});
   {
      QorLocker hold(manager->GetLock());
      // Set directly in the model, so that the test can later see the flag cleared on a datastore
      // that itself stays.
      manager->FindDatastoreLocked("/vol/a")->locked = true;
   }
   // Three cases: a VM on both hosts, one on the remote host alone and one without a host. All are
   // to be protected, so protection cannot explain why one stays and others go.
   AddVm("/vol/a/both.tpx", {kLocalHostId, "host-2"}, true);
   AddVm("/vol/r/remote.tpx", {"host-2"}, true);
   AddVm("/vol/r/nowhere.tpx", {}, true);

   ASSERT_TRUE(Stored("/vol/r/nowhere.tpx"));
   // Master from Slave keeps everything.
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterSlave);
   manager->ProcessClusterChange(InventoryManagerImpl::kClusterMaster);
   EXPECT_TRUE(Stored("/vol/r/remote.tpx"));

   // This time the change is a real one, and everything not tied to the local host goes.
   manager->ProcessClusterChange(InventoryManagerImpl::kClusterSlave);
   Ref<Csi::Inventory::Host> host;
   manager->GetHost("host-2", host);
   EXPECT_FALSE(host);
   Ref<Csi::Inventory::Datastore> datastore;
   EXPECT_FALSE(manager->GetDatastore("/vol/r", datastore));
   ASSERT_TRUE(manager->GetDatastore("/vol/a", datastore));
   // The local datastore stays but loses its lock flag.
   EXPECT_FALSE(datastore->locked);
   EXPECT_FALSE(Stored("/vol/r/remote.tpx")) << "dropped although it is to be protected";
   EXPECT_FALSE(Stored("/vol/r/nowhere.tpx")) << "a protected VM no host reported";
   ASSERT_TRUE(Stored("/vol/a/both.tpx"));
   // The VM stays for its local association, but the wish to protect it is forgotten along with
   // host-2.
   EXPECT_FALSE(Stored("/vol/a/both.tpx")->desireProtected);
   EXPECT_EQ(HostsOf("/vol/a/both.tpx"),
             (Strings{std::string(kLocalHostId) + "=mo-" + kLocalHostId}));
}

TEST_F(ClusterChangeStepsTest, AReportedVmLeavesDeadAndUnreachableHostsOnly) {
   // The four hosts differ in their state number alone, and that decides whether an association
   // survives.
   AddHost("dead", 2);
   AddHost("unreachable", 1);
   AddHost("partitioned", 3);
   AddHost("live", 0);
   AddVm("/vol/a/vm.tpx", {"dead", "unreachable", "partitioned"});
   // The report from the live host comes last. After it, the hosts in states 2 and 1 have lost the
   // VM, while the one in state 3 keeps it.
   AddVm("/vol/a/vm.tpx", {"live"});
   EXPECT_EQ(HostsOf("/vol/a/vm.tpx"), (Strings{"live=mo-live", "partitioned=mo-partitioned"}));
   // The host's side of the association is checked too, since the model keeps it on both the VM
   // and the host.
   EXPECT_TRUE(VmsOn("dead").empty());
   EXPECT_EQ(VmsOn("partitioned"), Strings{"/vol/a/vm.tpx"});

   // The same host with a new id only takes the id.
   {
      // The block releases the lock before HostsOf reads the model.
      QorLocker hold(manager->GetLock());
      manager->AddVmLocked(Ref<Csi::Inventory::Vm>(manager->FindVmLocked("/vol/a/vm.tpx")), "live",
                           "mo-new");
   }
   EXPECT_EQ(HostsOf("/vol/a/vm.tpx"), (Strings{"live=mo-new", "partitioned=mo-partitioned"}));
}

// A slave's VM records may come before its host record: the master drops the association
// with the unknown host and goes on instead of stopping.
TEST_F(ClusterChangeStepsTest, AnAssociationWithAnUnknownHostIsDroppedNotFatal) {
   // The host record is missing on purpose at this point.
   AddVm("/vol/a/vm.tpx", {"host-new"});
   AddHost("host-2", 0);
   AddVm("/vol/a/vm.tpx", {"host-2"});
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::AddVmLocked] Could not find host host-new "));
   // The known host is associated as usual, so the unknown one spoils nothing else of the VM.
   EXPECT_EQ(HostsOf("/vol/a/vm.tpx"), Strings{"host-2=mo-host-2"});
   EXPECT_TRUE(VmsOn("host-new").empty());
   AddHost("host-new", 0);
   // Once the host is known, the same report is taken and both associations stand.
   AddVm("/vol/a/vm.tpx", {"host-new"});
   EXPECT_EQ(HostsOf("/vol/a/vm.tpx"), (Strings{"host-2=mo-host-2", "host-new=mo-host-new"}));
}

TEST_F(ClusterChangeStepsTest, RemovingAVmsLastHostFollowsItsProtection) {
   AddHost("host-2", 0);
   AddVm("/vol/a/kept.tpx", {"host-2"}, true);
   AddVm("/vol/a/gone.tpx", {"host-2"}, false);
   // Takes the lock for one removal at a time, so the checks in between run without it.
   const auto remove = [this](const std::string& id, const std::string& host, bool drop) {
      QorLocker hold(manager->GetLock());
      return manager->RemoveVmLocked(id, host, drop);
   };
   // Nothing is removed, and the false answer says that the VM's place in the cluster is
   // unchanged.
   EXPECT_FALSE(remove("/vol/a/kept.tpx", "host-3", false)) << "a host without a VM set";
   EXPECT_TRUE(remove("/vol/a/kept.tpx", "host-2", false));
   ASSERT_TRUE(Stored("/vol/a/kept.tpx"));
   // The VM is kept for its protection, but no host can vouch for its state any longer.
   // SaveRemotePower relies on this when it looks for an unknown state after a removal.
   EXPECT_EQ(Stored("/vol/a/kept.tpx")->powerState, Csi::Inventory::kPowerUnknown);
   EXPECT_TRUE(remove("/vol/a/gone.tpx", "host-2", false));
   EXPECT_FALSE(Stored("/vol/a/gone.tpx"));
   // Removing an unknown VM answers true, as if it had just gone.
   EXPECT_TRUE(remove("/vol/a/missing.tpx", "host-2", false));

   // Left on the local host alone, a VM takes the local power state and loses none of it.
   AddVm("/vol/a/local.tpx", {kLocalHostId, "host-2"});
   {
      QorLocker hold(manager->GetLock());
      Csi::Inventory::Vm* vm = manager->FindVmLocked("/vol/a/local.tpx");
      // The cluster-wide and local states are made to differ, so that taking over the local one
      // can be seen.
      vm->powerState = Csi::Inventory::kPoweredOn;
      vm->localPowerState = int32_t(Csi::Inventory::kPoweredOff);
      vm->localKovdMoId = "mo-local";
   }
   // False because the local host still holds the VM.
   EXPECT_FALSE(remove("/vol/a/local.tpx", "host-2", false));
   EXPECT_EQ(Stored("/vol/a/local.tpx")->powerState, Csi::Inventory::kPoweredOff);
   EXPECT_TRUE(remove("/vol/a/local.tpx", kLocalHostId, true));
   EXPECT_FALSE(Stored("/vol/a/local.tpx"));
}

// What a VM leaving the local host forgets of it.
TEST_F(ClusterChangeStepsTest, LeavingTheLocalHostResetsTheLocalFields) {
   AddHost("host-2", 0);
   AddVm("/vol/a/vm.tpx", {kLocalHostId, "host-2"});
   // Held to the end of the test, because vm points straight into the model. The VM stays alive
   // through the removal since host-2 still has it.
   QorLocker hold(manager->GetLock());
   Csi::Inventory::Vm* vm = manager->FindVmLocked("/vol/a/vm.tpx");
   vm->localKovdMoId = "mo-local";
   vm->localPowerState = int32_t(Csi::Inventory::kPoweredOn);
   vm->connectionState = 0;
   // Both are given values other than 0, so that the reset to 0 shows.
   vm->guestHB = 1;
   vm->appState = 2;
   EXPECT_FALSE(manager->RemoveVmLocked("/vol/a/vm.tpx", kLocalHostId, false));
   EXPECT_EQ(vm->localKovdMoId, "");
   EXPECT_FALSE(vm->localPowerState.IsSet());
   EXPECT_FALSE(vm->connectionState.IsSet());
   EXPECT_EQ(vm->guestHB, Pelion::Optional<int32_t>(0));
   EXPECT_EQ(vm->appState, Pelion::Optional<int32_t>(0));
   EXPECT_EQ(vm->toolsStatus, Pelion::Optional<int32_t>(0));
}

TEST_F(ClusterChangeStepsTest, APowerOnListOfAnOlderVersionChangesNothing) {
   AddHost("host-2", 3);
   Ref<Csi::Cluster::PartitionedHostStateChange> list(
       new Csi::Cluster::PartitionedHostStateChange());
   list->hostId = "host-2";
   list->listVersion = 5;
   // With version 5 accepted, the isolated flag moves the host from state 3 to 4.
   list->isolated = true;
   manager->ProcessPartitionedHostChange(list);
   Ref<Csi::Inventory::Host> host;
   manager->GetHost("host-2", host);
   EXPECT_EQ(host->state, 4);
   EXPECT_EQ(host->powerOnListVersion, 5u);
   // The content changes but the version does not, so the host must stay in state 4.
   list->isolated = false;
   manager->ProcessPartitionedHostChange(list);
   manager->GetHost("host-2", host);
   EXPECT_EQ(host->state, 4) << "the same version again";
   // The largest unsigned value. Read as signed it would be -1, below the stored 5, and the list
   // would be ignored as old.
   list->listVersion = ~uint64_t(0);
   manager->ProcessPartitionedHostChange(list);
   manager->GetHost("host-2", host);
   EXPECT_EQ(host->state, 3) << "compared unsigned";

   // A list for the master's own host is skipped with a log line, as is one for a host the model
   // does not know.
   list->hostId = "host-1";
   manager->ProcessPartitionedHostChange(list);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessPartitionedHostChange] called for "
                            "master's host host-1. Skipping update"));
   list->hostId = "host-5";
   manager->ProcessPartitionedHostChange(list);
   EXPECT_TRUE(log.Contains("host host-5 should be in the inventory. Skipping update"));
}

// What a partitioned host's power-on list says of its VMs, against what the model holds.
TEST_F(ClusterChangeStepsTest, APowerOnListReportsNewRunningAndMissingVms) {
   manager->ProcessClusterChange(InventoryManagerImpl::kClusterMaster);
   AddHost("host-2", 3);
   AddVm("/vol/a/listed.tpx", {"host-2"});
   AddVm("/vol/a/missing.tpx", {"host-2"});
   AddVm("/vol/a/off.tpx", {"host-2"});
   {
      QorLocker hold(manager->GetLock());
      // The states are chosen to give one VM for each outcome: on and listed, on but not listed,
      // and off and not listed.
      manager->FindVmLocked("/vol/a/listed.tpx")->powerState = Csi::Inventory::kPoweredOn;
      manager->FindVmLocked("/vol/a/missing.tpx")->powerState = Csi::Inventory::kPoweredOn;
      // Keeps the VM in the model when it loses its one host below; unprotected, it would be
      // dropped and could not be checked.
      manager->FindVmLocked("/vol/a/missing.tpx")->desireProtected = true;
      manager->FindVmLocked("/vol/a/off.tpx")->powerState = Csi::Inventory::kPoweredOff;
   }
   InventoryManagerImpl::VmChanges records;
   {
      QorLocker hold(manager->GetLock());
      // The list names one known running VM and one the model has never seen.
      manager->ProcessPartitionedVms("host-2", {"/vol/a/listed.tpx", "/vol/a/new.tpx"}, records);
   }
   Strings made;
   for (const auto& record : records) {
      made.push_back(record->id + "=" + std::to_string(record->pwrState.GetValue()) + "@" +
                     record->host);
   }
   // Two records come out. The new VM is reported with state 0 and the running VM that the list
   // lacks with state 2. The listed VM is already on and the stopped one was not expected, so
   // neither gives a record.
   EXPECT_EQ(made, (Strings{"/vol/a/new.tpx=0@host-2", "/vol/a/missing.tpx=2@host-2"}));
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessPartitionedVms] host host-2 has 1 "
                            "powered on VMs and 1 may have failed"));

   // Applied through the step: the new VM runs on the host, the missing one is unknown.
   postings->seen.clear();
   // The call above only collected records, so the same list still finds the same differences when
   // it goes through the whole step.
   Ref<Csi::Cluster::PartitionedHostStateChange> list(
       new Csi::Cluster::PartitionedHostStateChange());
   list->hostId = "host-2";
   list->listVersion = 1;
   list->poweredOnVms = {"/vol/a/listed.tpx", "/vol/a/new.tpx"};
   manager->ProcessPartitionedHostChange(list);
   ASSERT_TRUE(Stored("/vol/a/new.tpx"));
   EXPECT_EQ(Stored("/vol/a/new.tpx")->powerState, Csi::Inventory::kPoweredOn);
   // The id after the host is empty because the list names VMs and gives no ids for them on that
   // host. SaveRemotePower passes the record's empty moId on to AddVmLocked.
   EXPECT_EQ(HostsOf("/vol/a/new.tpx"), Strings{"host-2="});
   ASSERT_TRUE(Stored("/vol/a/missing.tpx"));
   EXPECT_EQ(Stored("/vol/a/missing.tpx")->powerState, Csi::Inventory::kPowerUnknown);
   // Both changes arrive in a single notification.
   ASSERT_EQ(postings->seen.size(), 1u);
   EXPECT_NE(postings->seen[0].find("/vol/a/new.tpx;"), std::string::npos);
}

} // namespace
