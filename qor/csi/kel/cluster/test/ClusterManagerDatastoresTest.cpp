// The cluster manager's datastore set: notifications under the time budget, adds, removals and
// complete lists, the VMs powered on here, lock changes, the recently acquired datastores, and
// the protect list of a datastore seen only through a slave across a change of role.
#include "qor/csi/kel/cluster/test/ClusterManagerDatastoreTestSupport.h"

#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmProtectionList.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

namespace {

using namespace ClusterManagerTest;
using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterManager;
using Csi::Cluster::ClusterManagerImpl;
using CompatNotification = Csi::Notifications::Notification<Csi::Notifications::CompatListChange>;

constexpr int64_t kMs = 1000;

// Processing stands in for slow work: each accessible add posts a compatibility change, on which
// this listener moves the manual clock on.
class ClockAdvancingListener
    : public Csi::Notifications::NotificationHandler<Csi::Notifications::CompatListChange>,
      public Pelion::ObjectImpl {
public:
   ClockAdvancingListener(CsiTest::ManualWorkItems& clock, int64_t stepUs)
       : clock(clock), stepUs(stepUs) {}
   bool Handle(const Ref<CompatNotification>&) override {
      clock.Advance(stepUs);
      return true;
   }

private:
   CsiTest::ManualWorkItems& clock;
   const int64_t stepUs;
};

bool Known(ClusterManagerImpl& manager, const std::string& path) {
   Ref<ClusterDatastore> datastore;
   return manager.FindDatastore(path, datastore);
}

TEST(ClusterManagerDatastores, NotificationsBeyondTheBudgetWaitInOrder) {
   struct Case {
      const char* name;
      int64_t stepUs;
      size_t queued;
      size_t processedFirst;
   };
   // The budget is 250 ms; the next entry still runs while the time spent equals it.
   const Case kCases[] = {
       {"exactly at the budget", 125 * kMs, 3, 3},
       {"over the budget", 100 * kMs, 4, 3},
       {"one slow entry", 400 * kMs, 3, 1},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      InChild([&](World& world, KelTest::DefaultLogCapture& log) {
         Ref<ClusterManagerImpl> manager = MakeHost1(world);
         Ref<ClockAdvancingListener> listener = new ClockAdvancingListener(world.clock, c.stepUs);
         CompatNotification::AddListener(listener.Get());
         auto path = [](size_t i) { return "/orfs/volumes/ds" + std::to_string(i); };
         for (size_t i = 0; i < c.queued; ++i) {
            manager->Handle(DsList({DsChange(path(i), 2, 1)}));
         }
         manager->ProcessDsAndVmNotifications("host-1");
         for (size_t i = 0; i < c.queued; ++i) {
            EXPECT_EQ(Known(*manager, path(i)), i < c.processedFirst) << i;
         }
         const size_t deferred = c.queued - c.processedFirst;
         EXPECT_EQ(manager->GetPendingDsVmNotificationCount(), deferred);
         EXPECT_EQ(log.Count("Spent " + std::to_string(c.stepUs * c.processedFirst) +
                             " microseconds processing notifications - deferring " +
                             std::to_string(deferred) + " more"),
                   deferred == 0 ? 0 : 1)
             << log.Text();
         // A removal queued meanwhile comes after the deferred entries: the last one goes.
         manager->Handle(DsList({DsChange(path(c.queued - 1), 0, -1)}));
         for (int pass = 0; pass < 4; ++pass) {
            manager->ProcessDsAndVmNotifications("host-1");
         }
         EXPECT_EQ(manager->GetPendingDsVmNotificationCount(), 0u);
         EXPECT_FALSE(Known(*manager, path(c.queued - 1)));
         EXPECT_TRUE(Known(*manager, path(0)));
         CompatNotification::RemoveListener(listener.Get());
      });
   }
}

TEST(ClusterManagerDatastores, AddsRemovalsAndCompleteLists) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      Ref<ClusterManagerImpl> manager = MakeHost1(world);
      ClusterManagerImpl::MainLoopState loop;
      const std::string a = "/orfs/volumes/a", b = "/orfs/volumes/b", c = "/orfs/volumes/c";
      Deliver(*manager, loop, DsList({DsChange(a, 2, 1), DsChange(b, 2, -1)}));
      EXPECT_TRUE(Known(*manager, a));
      EXPECT_TRUE(Known(*manager, b));
      EXPECT_EQ(log.Count("Add datastore change for " + b +
                          " doesn't have accessibility property set - defaulting to inaccessible"),
                1);
      EXPECT_EQ(world.election.goodnessUpdates.load(), 1);

      // Remote datastores count only on a master; kinds 4 and 6 change nothing.
      Deliver(*manager, loop,
              DsList({DsChange(c, 2, 1, "host-two"), DsChange(a, 4, 0), DsChange(a, 6, 0)}));
      EXPECT_FALSE(Known(*manager, c));
      EXPECT_EQ(log.Count("Ignoring remote datastore when !master"), 1);
      EXPECT_EQ(world.election.goodnessUpdates.load(), 1) << "no local change";

      // A complete list that leaves one out deletes it, without the removal's in-use check.
      Deliver(*manager, loop, DsList({DsChange(b, 2, 1)}, true));
      EXPECT_FALSE(Known(*manager, a));
      EXPECT_TRUE(Known(*manager, b));
      EXPECT_EQ(log.Count("Deleting old datastore " + a), 1);

      // A removal of an unknown datastore still tells the inventory it is not held here.
      Deliver(*manager, loop, DsList({DsChange(b, 1, -1), DsChange(a, 5, -1)}));
      EXPECT_FALSE(Known(*manager, b));
      std::lock_guard<std::mutex> hold(world.inventory.lock);
      EXPECT_NE(std::find(world.inventory.unlockedLocally.begin(),
                          world.inventory.unlockedLocally.end(), a),
                world.inventory.unlockedLocally.end());
      EXPECT_EQ(log.Count("Invoke DatastoreUnlockedLocally for removal notification path=" + a), 1);
   });
}

// Goodness counts the accessible local datastores: a host whose storage comes up after its
// datastores were added, or goes away under a running host, is counted again.
TEST(ClusterManagerDatastores, EveryLocalAccessibilityChangeRecountsTheGoodness) {
   struct Case {
      const char* name;
      int32_t kind;
      int8_t accessible;
      const char* mountHost;
      int updates;
   };
   const Case kCases[] = {
       {"accessible again", 3, 1, "", 1},        {"inaccessible", 3, 0, "", 1},
       {"all paths down", 7, 0, "", 1},          {"device loss", 8, 0, "", 1},
       {"back from a device loss", 9, 1, "", 1}, {"accessibility not told", 3, -1, "", 0},
       {"another host's", 3, 1, "host-two", 0},  {"no accessibility kind", 4, 1, "", 0},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      InChild([&](World& world, KelTest::DefaultLogCapture&) {
         Ref<ClusterManagerImpl> manager = MakeHost1(world);
         ClusterManagerImpl::MainLoopState loop;
         const std::string a = "/orfs/volumes/a";
         Deliver(*manager, loop, DsList({DsChange(a, 2, 0)}));
         ASSERT_EQ(world.election.goodnessUpdates.load(), 1);
         Deliver(*manager, loop, DsList({DsChange(a, c.kind, c.accessible, c.mountHost)}));
         EXPECT_EQ(world.election.goodnessUpdates.load(), 1 + c.updates);
      });
   }
}

TEST(ClusterManagerDatastores, ForcedRemoteSkipsLocalDatastores) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          Ref<ClusterManagerImpl> manager = MakeHost1(world);
          ClusterManagerImpl::MainLoopState loop;
          Deliver(*manager, loop, DsList({DsChange("/orfs/volumes/a", 2, 1)}));
          EXPECT_FALSE(Known(*manager, "/orfs/volumes/a"));
          EXPECT_EQ(log.Count("Skipping local datastore /orfs/volumes/a"), 1);
       },
       AgentConfig("<forceRemoteDatastore>true</forceRemoteDatastore>"));
}

TEST(ClusterManagerDatastores, PoweredOnVmsRaiseTheVersionOncePerWrite) {
   InChild([](World& world, KelTest::DefaultLogCapture&) {
      Ref<ClusterManagerImpl> manager = MakeHost1(world);
      auto snapshot = [&](uint64_t last, std::set<std::string>& vms, uint64_t& version) {
         bool isolated = true;
         return manager->GetPowerOnList(last, isolated, vms, version);
      };
      std::set<std::string> vms;
      uint64_t written = 0;
      ASSERT_TRUE(snapshot(0, vms, written));
      EXPECT_TRUE(vms.empty());
      EXPECT_FALSE(snapshot(written, vms, written)) << "nothing new";

      manager->ProcessVmStateChanges(*VmList({{"/orfs/volumes/a/v1/v1.cfg", 1}}));
      manager->ProcessVmStateChanges(
          *VmList({{"/orfs/volumes/a/v2/v2.cfg", 1}, {"/orfs/volumes/a/v3/v3.cfg", -1}}));
      EXPECT_EQ(manager->GetPoweredOnVmsVersion(), written + 1);
      uint64_t next = 0;
      ASSERT_TRUE(snapshot(written, vms, next));
      EXPECT_EQ(next, written + 1);
      EXPECT_EQ(vms,
                (std::set<std::string>{"/orfs/volumes/a/v1/v1.cfg", "/orfs/volumes/a/v2/v2.cfg"}));

      // A power-off of an unknown VM changes nothing; a complete list replaces the set.
      manager->ProcessVmStateChanges(*VmList({{"/orfs/volumes/a/v9/v9.cfg", 0}}));
      EXPECT_EQ(manager->GetPoweredOnVmsVersion(), next);
      manager->ProcessVmStateChanges(
          *VmList({{"/orfs/volumes/a/v3/v3.cfg", 1}, {"/orfs/volumes/a/v1/v1.cfg", 0}}, true));
      uint64_t last = 0;
      ASSERT_TRUE(snapshot(next, vms, last));
      EXPECT_EQ(last, next + 1);
      EXPECT_EQ(vms, (std::set<std::string>{"/orfs/volumes/a/v3/v3.cfg"}));
   });
}

TEST(ClusterManagerDatastores, LockChangesAndRecentAcquisitions) {
   InChild(
       [](World& world, KelTest::DefaultLogCapture& log) {
          Ref<ClusterManagerImpl> manager = MakeHost1(world);
          Ref<ClusterDatastore> a = new ClusterDatastore(*manager, "/orfs/volumes/a", 1, "");
          Ref<ClusterDatastore> b = new ClusterDatastore(*manager, "/orfs/volumes/b", 1, "");
          const ClusterDatastore::PathSet none;

          // A release after an unreported change reports nothing; a lone release is recorded.
          manager->AddDatastoreLockChange(*a, ClusterManager::LockStateBusy, none, none);
          manager->AddDatastoreLockChange(*a, ClusterManager::LockStateUnlocked, none, none);
          EXPECT_FALSE(manager->IsDatastoreReleasePending("/orfs/volumes/a"));
          EXPECT_EQ(log.Count("Pending lock state change for /orfs/volumes/a: pending state 2 "
                              "new state 3"),
                    1);
          manager->AddDatastoreLockChange(*b, ClusterManager::LockStateUnlocked, none, none);
          EXPECT_TRUE(manager->IsDatastoreReleasePending("/orfs/volumes/b"));
          EXPECT_TRUE(manager->HasPendingLockChange("/orfs/volumes/b"));

          // kel.datastoreAcquireThreshold 10 is raised to 30 s; a second acquisition at 20 s
          // keeps the name until 50 s.
          manager->AddDatastoreLockChange(*a, ClusterManager::LockStateLocked, none, none);
          EXPECT_TRUE(manager->IsDatastoreRecentlyAcquired("/orfs/volumes/a"));
          world.clock.Advance(20 * 1000 * kMs);
          manager->AddDatastoreLockChange(*a, ClusterManager::LockStateLocked, none, none);
          world.clock.Advance(11 * 1000 * kMs);
          EXPECT_TRUE(manager->IsDatastoreRecentlyAcquired("/orfs/volumes/a")) << "at 31 s";
          world.clock.Advance(20 * 1000 * kMs);
          EXPECT_FALSE(manager->IsDatastoreRecentlyAcquired("/orfs/volumes/a")) << "at 51 s";
          EXPECT_FALSE(manager->IsDatastoreRecentlyAcquired("/orfs/volumes/b"));
       },
       AgentConfig("<datastoreAcquireThreshold>10</datastoreAcquireThreshold>"));
}

TEST(ClusterManagerDatastores, SmallAndNegativeAcquireThresholdsAreRaisedTo30Seconds) {
   for (const char* threshold : {"10", "0", "-5"}) {
      SCOPED_TRACE(threshold);
      InChild(
          [](World& world, KelTest::DefaultLogCapture&) {
             Ref<ClusterManagerImpl> manager = MakeHost1(world);
             Ref<ClusterDatastore> a = new ClusterDatastore(*manager, "/orfs/volumes/a", 1, "");
             const ClusterDatastore::PathSet none;
             manager->AddDatastoreLockChange(*a, ClusterManager::LockStateLocked, none, none);
             world.clock.Advance(30 * 1000 * kMs - 1);
             EXPECT_TRUE(manager->IsDatastoreRecentlyAcquired("/orfs/volumes/a"));
             world.clock.Advance(1);
             EXPECT_FALSE(manager->IsDatastoreRecentlyAcquired("/orfs/volumes/a"));
          },
          AgentConfig(std::string("<datastoreAcquireThreshold>") + threshold +
                      "</datastoreAcquireThreshold>"));
   }
}

// The management server's full VM metadata of `version`: `vm` is its only VM, protected.
Ref<Csi::VirtualMachineMetadata> ProtectingMetadata(int64_t version, const std::string& vm) {
   Ref<Csi::DictionaryEntry> entry = new Csi::DictionaryEntry();
   entry->SetIndex(1);
   entry->SetName(vm);
   Ref<Csi::HostVmDictionary> dictionary = new Csi::HostVmDictionary();
   dictionary->GetVms()->Append(entry.Get());
   Ref<Csi::VmProtectionList> protection = new Csi::VmProtectionList();
   protection->GetVms()->GetElements() = {1};
   Ref<Csi::VirtualMachineMetadata> metadata = new Csi::VirtualMachineMetadata();
   metadata->SetFaultDomainId("domain-a");
   metadata->SetVersion(version);
   metadata->SetDictionary(dictionary.Get());
   metadata->SetCompatMatrix(Ref<Csi::VmCompatMatrix>(new Csi::VmCompatMatrix()).Get());
   metadata->SetProtectionList(protection.Get());
   return metadata;
}

// A master loses its role and takes it again; the datastore that only its slave mounts comes
// back with the management server's list it had, so the next acquisition keeps its VM
// protected instead of unprotecting it.
TEST(ClusterManagerDatastores, ARemoteDatastoreKeepsItsProtectListAcrossARoleChange) {
   InChild([](World& world, KelTest::DefaultLogCapture& log) {
      const std::string path = "/orfs/volumes/remote";
      const std::string vm = path + "/vm1/vm1.tpx";
      Ref<ClusterManagerImpl> manager = world.Make();
      manager->SetHostId("host-1");
      manager->UpdateMembershipList(
          List("domain-a", 3,
               {Host("host-1", "AA:01", "127.0.0.1"), Host("host-2", "BB:02", "127.0.0.2")}));
      manager->SetVmMetadata(ProtectingMetadata(5, vm).Get());
      ClusterManagerImpl::MainLoopState loop;
      loop.prevHostList = manager->GetHostListRef();
      // Master of election `electionId` with host-2 its slave on a new connection, which
      // reports the datastore; the acquisition through it answers with the list on disk
      // (version 5, the VM in slot 0). The VMs protected afterwards, and those whose
      // protection the master is about to remove.
      const auto masterAgain = [&](uint64_t electionId, std::set<std::string>& protectedVms,
                                   ClusterDatastore::PathSet& unprotecting) {
         manager->ElectionStateChanged(electionId, Csi::Cluster::kMaster, nullptr);
         manager->MainLoopIteration(loop, false);
         Ref<FakeConnection> connection = new FakeConnection("127.0.0.2");
         manager->ReadComplete(connection.Get(), Hello("host-2", electionId).Get());
         manager->MainLoopIteration(loop, false);
         Deliver(*manager, loop, DsList({DsChange(path, 2, 1, "host-2")}));
         Ref<ClusterDatastore> record;
         ASSERT_TRUE(manager->FindDatastore(path, record)) << log.Text();
         // Past the acquisition retry time: the master tries the lock whether or not the
         // list it holds names a VM.
         world.clock.Advance(31 * 1000 * kMs);
         ClusterDatastore::PathSet a, b, c, d;
         record->CheckMasterDatastore(a, b, c, d);
         const auto types = connection->SentTypes();
         ASSERT_EQ(std::count(types.begin(), types.end(), Csi::Cluster::kAcquireDatastoreMsgType),
                   1)
             << log.Text();
         Csi::Cluster::AcquireDatastoreReplyBody reply;
         reply.path = path;
         reply.onDiskVersion = 5;
         reply.slots.resize(1);
         reply.slots[0].cfgPath = vm;
         ASSERT_EQ(
             record->SlaveDatastoreAcquireComplete(
                 connection.Get(), 0, 0, path, ClusterDatastore::MakeImageFromReply(reply).Get()),
             0u);
         ASSERT_TRUE(record->IsLocked());
         std::vector<Csi::Cluster::ProtectedVmRecord> vms;
         ClusterDatastore::PathSet protecting;
         record->GetProtectedVms(vms, protecting, unprotecting);
         for (const Csi::Cluster::ProtectedVmRecord& found : vms) {
            protectedVms.insert(found.cfgPath);
         }
      };
      std::set<std::string> first;
      ClusterDatastore::PathSet firstUnprotecting;
      masterAgain(4, first, firstUnprotecting);
      EXPECT_EQ(first, std::set<std::string>{vm});
      EXPECT_TRUE(firstUnprotecting.empty());

      manager->ElectionStateChanged(5, Csi::Cluster::kStartup, nullptr);
      manager->MainLoopIteration(loop, false);
      EXPECT_FALSE(Known(*manager, path)) << "a record only a slave mounts goes with the role";
      const Ref<ClusterDatastore::BRLProtectList> kept = manager->GetKeptProtectList(path);
      EXPECT_TRUE(kept && kept->vms == (std::unordered_map<std::string, bool>{{vm, true}}));

      std::set<std::string> again;
      ClusterDatastore::PathSet againUnprotecting;
      masterAgain(6, again, againUnprotecting);
      EXPECT_EQ(again, std::set<std::string>{vm});
      EXPECT_TRUE(againUnprotecting.empty()) << log.Text();
      EXPECT_FALSE(manager->GetKeptProtectList(path)) << "handed to the new record";
   });
}

} // namespace
