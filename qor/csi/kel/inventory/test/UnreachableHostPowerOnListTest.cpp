// A new master that took over from a host whose agent went silent knows that host's VMs only
// from the datastore's protected list, with no host and in unknown power state. The host's
// power-on list, handed over by the cluster while the host is unreachable, places them there:
// they are reported powered on (so the policy ends its watch instead of restarting them), and
// nothing else the model holds changes.
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/inventory/InventoryClusterView.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::Vm;
using Pelion::Ref;

// Host states as the cluster hands them over.
const Pelion::Optional<uint32_t> kLive(0);
const Pelion::Optional<uint32_t> kUnreachable(1);
const Pelion::Optional<uint32_t> kDead(2);

void DrainQueue(InventoryManagerImpl& manager) {
   KelTest::ThreadTestFlag done;
   manager.Post([&done] { done.Raise(); });
   ASSERT_TRUE(done.WaitFor());
}

Ref<Csi::Cluster::PartitionedHostStateChange> ListOf(const std::string& hostId,
                                                     std::unordered_set<std::string> vms) {
   Ref<Csi::Cluster::PartitionedHostStateChange> list(
       new Csi::Cluster::PartitionedHostStateChange());
   list->hostId = hostId;
   list->listVersion = 3;
   list->poweredOnVms = std::move(vms);
   return list;
}

std::string PowerAndHosts(InventoryManagerImpl& manager, const std::string& id) {
   Ref<Vm> vm;
   if (!manager.GetVm(id, vm)) {
      return "none";
   }
   std::string text = std::to_string(vm->powerState);
   for (const auto& [host, moId] : vm->hosts) {
      text += " " + host;
   }
   return text;
}

TEST(UnreachableHostPowerOnList, PlacesOnlyTheVmsNoHostReports) {
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      InventoryTest::FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      Ref<InventoryTest::RecordingClusterManager> clusterManager(
          new InventoryTest::RecordingClusterManager());
      clusterManager->hostId = "host-1";
      Csi::Cluster::ClusterManagerHolder() = clusterManager.Get();
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      Csi::Inventory::RegisterInventoryClusterView();
      ASSERT_TRUE(manager->ConnectToHostAgent());
      Csi::Cluster::ClusterInventory* cluster = Csi::Cluster::GetClusterInventory();
      ASSERT_NE(cluster, nullptr);

      const std::string seeded = "/vol/a/seeded.tpx";
      const std::string elsewhere = "/vol/a/elsewhere.tpx";
      cluster->HostStateChanged("host-2", kUnreachable);
      cluster->HostStateChanged("host-3", kLive);
      Csi::Cluster::ProtectedVmRecord first;
      first.cfgPath = seeded;
      Csi::Cluster::ProtectedVmRecord second = first;
      second.cfgPath = elsewhere;
      cluster->InitProtectedVmList("/vol/a", {first, second});
      DrainQueue(*manager);
      {
         // host-3 reports one of them running there.
         Ref<Csi::Notifications::VmStateChange> report(
             new Csi::Notifications::VmStateChange(elsewhere));
         report->host = "host-3";
         report->pwrState = int32_t(Csi::Inventory::kPoweredOn);
         manager->PostVmChanges({report});
      }
      DrainQueue(*manager);
      ASSERT_EQ(PowerAndHosts(*manager, seeded), "2") << log.Text();
      ASSERT_EQ(PowerAndHosts(*manager, elsewhere), "0 host-3") << log.Text();

      Ref<InventoryTest::Recorder<Csi::Notifications::VmStateChange>> posted(
          new InventoryTest::Recorder<Csi::Notifications::VmStateChange>(
              [](const Csi::Notifications::VmStateChange& change) {
                 return change.id + "=" +
                        (change.pwrState.IsSet() ? std::to_string(change.pwrState.GetValue())
                                                 : "-");
              }));
      cluster->UnreachableHostPowerOnList(ListOf("host-2", {seeded, elsewhere, "/vol/a/new.tpx"}));
      DrainQueue(*manager);
      EXPECT_EQ(PowerAndHosts(*manager, seeded), "0 host-2");
      EXPECT_EQ(PowerAndHosts(*manager, elsewhere), "0 host-3") << "another host reports it";
      EXPECT_EQ(PowerAndHosts(*manager, "/vol/a/new.tpx"), "none") << "not a VM of the model";
      EXPECT_EQ(posted->Seen(), std::vector<std::string>{seeded + "=0"});

      // The same list again, or one of a host that is no longer unreachable, changes nothing.
      cluster->UnreachableHostPowerOnList(ListOf("host-2", {seeded}));
      cluster->UnreachableHostPowerOnList(ListOf("host-3", {seeded}));
      cluster->UnreachableHostPowerOnList(ListOf("host-9", {seeded}));
      DrainQueue(*manager);
      EXPECT_EQ(PowerAndHosts(*manager, seeded), "0 host-2");
      EXPECT_EQ(posted->Seen().size(), 1u);
      EXPECT_TRUE(log.Contains("[InventoryManagerImpl::ProcessUnreachableHostChange] host host-9 "
                               "should be in the inventory. Skipping update"));

      // The host found Dead: its VMs are in unknown power state again, for the policy's watch.
      cluster->HostStateChanged("host-2", kDead);
      DrainQueue(*manager);
      EXPECT_EQ(PowerAndHosts(*manager, seeded), "2");
      posted->Leave();
      Csi::Cluster::ClusterManagerHolder() = nullptr;
   });
}

} // namespace
