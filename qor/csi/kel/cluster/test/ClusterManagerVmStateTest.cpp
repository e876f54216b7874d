// The VM state changes that the inventory posts, as the master's cluster manager applies them:
// the reservations a change carries reach the VM's slot in its datastore's protected list, and
// those the inventory holds reach the slots once the datastore is locked.
#include "qor/csi/kel/cluster/test/ClusterManagerDatastoreTestSupport.h"

#include "qor/csi/kel/cluster/ProtectedListFormat.h"

#include <sys/stat.h>

#include <functional>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterManagerImpl;
using Listed = std::map<std::string, int64_t>;

// A VM state change of `vm`, as the inventory's list carries it, with only these fields set.
Ref<VmNotification> ReservationChange(const std::string& vm, const Csi::TriState<int64_t>& memRes,
                                      const Csi::TriState<int64_t>& cpuRes) {
   Ref<Csi::Notifications::VmStateChange> change = new Csi::Notifications::VmStateChange(vm);
   change->memRes = memRes;
   change->cpuRes = cpuRes;
   Ref<VmNotification> notification = new VmNotification();
   notification->AddChange(change);
   return notification;
}

// The master "host-c", made as the start sequence makes it (a listener of the notification
// lists), with the scratch datastore `datastore` mounted and not yet locked.
struct MasterOfOneDatastore {
   MasterOfOneDatastore(World& world, const KelTest::ScratchDirectory& datastore)
       : world(world), list(datastore / ".Ambrine-HA/KEL-domain-a/protectedlist") {
      Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
      EXPECT_TRUE(Csi::Cluster::CreateClusterManager(LoopbackParts(world.election)));
      manager = Csi::Cluster::GetClusterManagerImpl();
      manager->SetHostId("host-c");
      manager->UpdateMembershipList(List("domain-a", 5, {Host("host-c", "", "127.0.0.1")}));
      manager->ElectionStateChanged(77, Csi::Cluster::kMaster, nullptr);
      manager->StartQueues();
      Deliver(*manager, loop, DsList({DsChange(datastore.Path(), 2, 1)}));
      EXPECT_TRUE(manager->FindDatastore(datastore.Path(), record));
   }
   void Protect(int64_t version, const std::vector<std::string>& vms) {
      Ref<ClusterDatastore::BRLProtectList> protect(
          new ClusterDatastore::BRLProtectList(version, true));
      for (const std::string& vm : vms) {
         protect->vms[vm] = true;
      }
      record->SetBRLProtectList(protect.Get());
   }
   // Main-loop passes and periodic checks until the list on disk reads `expected`, with the
   // I/O they queue.
   bool PassUntilListed(const Listed& expected) {
      return KelTest::WaitUntil([&] {
         manager->MainLoopIteration(loop, false);
         ClusterDatastore::PathSet a, b, c, d;
         record->CheckMasterDatastore(a, b, c, d);
         world.clock.Advance(0);
         return ListedOnDisk(list) == expected;
      });
   }

   World& world;
   const std::string list;
   Ref<ClusterManagerImpl> manager;
   Ref<ClusterDatastore> record;
   ClusterManagerImpl::MainLoopState loop;
};

const char kConfig[] = "<datastoreAcquireRetryTime>0</datastoreAcquireRetryTime>"
                       "<acquireOnlyIfProtectedList>false</acquireOnlyIfProtectedList>";

TEST(ClusterManagerVmState, AReservationChangeReachesTheMastersProtectedList) {
   KelTest::ScratchDirectory datastore(kDatastoreBase);
   const std::string vm = datastore / "vm1/vm1.tpx";
   InChild(
       [&](World& world, KelTest::DefaultLogCapture& log) {
          MasterOfOneDatastore master(world, datastore);
          master.Protect(1, {vm});
          ASSERT_TRUE(master.PassUntilListed({{vm, -1}})) << log.Text();

          using Vms = ClusterManagerImpl::VmNotification;
          Vms::Notify(ReservationChange(vm, Csi::TriState<int64_t>::Of(64), {}));
          EXPECT_TRUE(master.PassUntilListed({{vm, 64}})) << log.Text();
          // A reservation reported as cleared clears it.
          Vms::Notify(ReservationChange(vm, Csi::TriState<int64_t>::Null(), {}));
          EXPECT_TRUE(master.PassUntilListed({{vm, -1}})) << log.Text();
       },
       AgentConfig(kConfig));
}

// The inventory holds the reservation of a VM its host reported before the master locked the
// datastore: the change itself found no lock and was dropped, and the slot an earlier master
// left unset takes the reservation from the inventory once the datastore is locked, as does
// the slot of a VM protected afterwards.
TEST(ClusterManagerVmState, ReservationsReportedBeforeTheLockReachTheSlotsOnceLocked) {
   KelTest::ScratchDirectory datastore(kDatastoreBase);
   const std::string recorded = datastore / "vm1/vm1.tpx";
   const std::string added = datastore / "vm2/vm2.tpx";
   ASSERT_EQ(mkdir((datastore / ".Ambrine-HA").c_str(), 0700), 0);
   ASSERT_EQ(mkdir((datastore / ".Ambrine-HA/KEL-domain-a").c_str(), 0700), 0);
   {
      Csi::Cluster::ProtectedListEntry entry;
      entry.cfgPath = recorded;
      const auto header = Csi::Cluster::EncodeProtectedListHeader(1, 1);
      const auto slot = Csi::Cluster::EncodeProtectedListSlot(entry);
      std::ofstream out(datastore / ".Ambrine-HA/KEL-domain-a/protectedlist", std::ios::binary);
      out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
      out.write(reinterpret_cast<const char*>(slot.data()), std::streamsize(slot.size()));
   }
   InChild(
       [&](World& world, KelTest::DefaultLogCapture& log) {
          {
             std::lock_guard<std::mutex> hold(world.inventory.lock);
             world.inventory.vms[recorded].memReservation = 512;
             world.inventory.vms[added].memReservation = 256;
          }
          MasterOfOneDatastore master(world, datastore);
          ClusterManagerImpl::VmNotification::Notify(
              ReservationChange(recorded, Csi::TriState<int64_t>::Of(512), {}));
          master.manager->MainLoopIteration(master.loop, false);
          EXPECT_EQ(log.Count("Dropping change for vm " + recorded + " for unlocked datastore"), 1)
              << log.Text();

          master.Protect(1, {recorded});
          ASSERT_TRUE(master.PassUntilListed({{recorded, 512}})) << log.Text();
          master.Protect(2, {recorded, added});
          EXPECT_TRUE(master.PassUntilListed({{recorded, 512}, {added, 256}})) << log.Text();
          EXPECT_EQ(log.Count("isn't in inventory - protecting with unset reservation"), 0);
       },
       AgentConfig(kConfig));
}

} // namespace
} // namespace ClusterManagerTest
