// The VM state changes that the inventory posts, as the master's cluster manager applies them:
// the reservations a change carries reach the VM's slot in its datastore's protected list.
#include "qor/csi/kel/cluster/test/ClusterManagerDatastoreTestSupport.h"

#include <functional>

namespace ClusterManagerTest {
namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterManagerImpl;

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

TEST(ClusterManagerVmState, AReservationChangeReachesTheMastersProtectedList) {
   KelTest::ScratchDirectory datastore;
   const std::string list = datastore / ".Ambrine-HA/KEL-domain-a/protectedlist";
   const std::string vm = datastore / "vm1/vm1.tpx";
   InChild(
       [&](World& world, KelTest::DefaultLogCapture& log) {
          Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
          // Made as the start sequence makes it: a listener of the notification lists.
          ASSERT_TRUE(Csi::Cluster::CreateClusterManager(LoopbackParts(world.election)));
          Ref<ClusterManagerImpl> manager = Csi::Cluster::GetClusterManagerImpl();
          manager->SetHostId("host-c");
          manager->UpdateMembershipList(List("domain-a", 5, {Host("host-c", "", "127.0.0.1")}));
          manager->ElectionStateChanged(77, Csi::Cluster::kMaster, nullptr);
          manager->StartQueues();
          ClusterManagerImpl::MainLoopState loop;
          Deliver(*manager, loop, DsList({DsChange(datastore.Path(), 2, 1)}));
          Ref<ClusterDatastore> record;
          ASSERT_TRUE(manager->FindDatastore(datastore.Path(), record)) << log.Text();
          Ref<ClusterDatastore::BRLProtectList> protect(
              new ClusterDatastore::BRLProtectList(1, true));
          protect->vms[vm] = true;
          record->SetBRLProtectList(protect.Get());
          // Main-loop passes and periodic checks until `done`, with the I/O they queue.
          const auto passUntil = [&](const std::function<bool()>& done) {
             return KelTest::WaitUntil([&] {
                manager->MainLoopIteration(loop, false);
                ClusterDatastore::PathSet a, b, c, d;
                record->CheckMasterDatastore(a, b, c, d);
                world.clock.Advance(0);
                return done();
             });
          };
          const auto onDisk = [&] { return ListedOnDisk(list); };
          using Listed = std::map<std::string, int64_t>;
          ASSERT_TRUE(passUntil([&] { return onDisk() == Listed{{vm, -1}}; })) << log.Text();

          using Vms = ClusterManagerImpl::VmNotification;
          Vms::Notify(ReservationChange(vm, Csi::TriState<int64_t>::Of(64), {}));
          EXPECT_TRUE(passUntil([&] { return onDisk() == Listed{{vm, 64}}; })) << log.Text();
          // A reservation reported as cleared clears it.
          Vms::Notify(ReservationChange(vm, Csi::TriState<int64_t>::Null(), {}));
          EXPECT_TRUE(passUntil([&] { return onDisk() == Listed{{vm, -1}}; })) << log.Text();
       },
       AgentConfig("<datastoreAcquireRetryTime>0</datastoreAcquireRetryTime>"
                   "<acquireOnlyIfProtectedList>false</acquireOnlyIfProtectedList>"));
}

} // namespace
} // namespace ClusterManagerTest
