// A VM's switches and its online-standby flag from the host agent's report, through the
// inventory's record, to what placement refuses and counts as ready.
#include "qor/csi/kel/placement/InventoryPlacementSource.h"

#include "qor/csi/kel/inventory/HalVmMonitor.h"
#include "qor/csi/kel/inventory/test/EthernetCards.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <gtest/gtest.h>

namespace {

using namespace PlacementTest;
using Csi::HalVmMonitor;
using Csi::Notifications::VmHeartbeatStateChange;
using Csi::Notifications::VmStateChange;
using InventoryTest::DvsCard;
using InventoryTest::OpaqueCard;
namespace Device = Tovan::Vm::Device;

const std::string kVm = "/vol/a/vm.tpx";

// A host's proxy switches as the host agent reports them: key -> (UUID, free ports).
PlacementHost::SwitchInfo Switch(const std::string& uuid, int64_t ports) {
   Ref<Csi::Inventory::ProxySwitchInfo> proxy(new Csi::Inventory::ProxySwitchInfo());
   proxy->dvsUuid = uuid;
   proxy->numPortsAvailable = ports;
   Ref<Csi::Inventory::Host> host(new Csi::Inventory::Host("h"));
   host->dvsSwitchInfoMap["ps"] = proxy;
   return Csi::Placement::ToPlacementHost(*host).dvsSwitchInfoMap.at("ps");
}

class VmNetworksPlacementTest : public ::testing::Test {
protected:
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      cluster = new InventoryTest::RecordingClusterManager();
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      source = std::make_unique<Csi::Placement::InventoryPlacementSource>(manager);
   }
   void TearDown() override { Csi::Cluster::ClusterManagerHolder() = nullptr; }

   // The VM as the host agent's configuration report leaves it in the inventory.
   PlacementVm Report(const std::vector<Ref<Device::VirtualDevice>>& cards) {
      Ref<VmStateChange> change(new VmStateChange(kVm));
      change->pwrState = Csi::Inventory::kPoweredOff;
      change->moId = "mo-1";
      Ref<HalVmMonitor::DeviceList> devices(new HalVmMonitor::DeviceList());
      for (const auto& card : cards) {
         devices->Append(card.Get());
      }
      HalVmMonitor::FillVnicReservations(devices.Get(), *change);
      {
         QorLocker hold(manager->GetLock());
         bool decreased = false;
         change->SaveToInventory(decreased);
      }
      PlacementVm vm;
      EXPECT_TRUE(source->FindVm(kVm, vm));
      return vm;
   }

   InventoryTest::FakeHostAgent agent;
   Csi::Inventory::InventoryManagerImpl* manager = nullptr;
   Ref<InventoryTest::RecordingClusterManager> cluster;
   std::unique_ptr<Csi::Placement::InventoryPlacementSource> source;
};

TEST_F(VmNetworksPlacementTest, TheSchedulerRefusesHostsWithoutTheVmsSwitchOrAFreePort) {
   const PlacementVm reported =
       Report({DvsCard(4000, "dvs-a", std::string("pg-dvs-a")),
               DvsCard(4001, "dvs-a", std::string("pg-dvs-a")), OpaqueCard(4002, "opaque-1")});
   ASSERT_TRUE(reported.networks);
   EXPECT_EQ(*reported.networks, (std::set<std::string>{"dvs-a"}))
       << "one entry per distributed switch; an opaque network has no ports to count";

   struct Case {
      const char* name;
      std::map<std::string, std::pair<std::string, int64_t>> host2, host3;
      std::string placedOn;
   };
   const Case cases[] = {
       {"only host-3 has the switch", {{"ps-2", {"dvs-b", 9}}}, {{"ps-3", {"dvs-a", 2}}}, "host-3"},
       {"host-2's switch has no free port",
        {{"ps-2", {"dvs-a", 0}}},
        {{"ps-3", {"dvs-a", 1}}},
        "host-3"},
       {"no host can take it", {{"ps-2", {"dvs-a", 0}}}, {}, ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      LocalEngineFixture f("host host-1 state=2\nhost host-2\nhost host-3\n"
                           "vm " +
                           kVm + " host=host-1 power=off\n");
      f.inventory.Vm(kVm).networks = reported.networks;
      for (const auto& [host, switches] : {std::pair{"host-2", c.host2}, {"host-3", c.host3}}) {
         for (const auto& [key, sw] : switches) {
            f.inventory.Host(host).dvsSwitchInfoMap[key] = Switch(sw.first, sw.second);
         }
      }
      const auto placed = f.PlaceOne({{kVm, "VmFailover"}});
      if (c.placedOn.empty()) {
         EXPECT_TRUE(placed.empty());
         ASSERT_EQ(f.updates.size(), 1u);
         EXPECT_EQ(NotPlaced(*f.updates[0]),
                   (std::map<std::string, std::string>{
                       {kVm, "VmCannotPlace InsufficientResourcesFault"}}));
      } else {
         EXPECT_EQ(placed, (std::map<std::string, std::string>{{kVm, c.placedOn}})) << f.log.Text();
      }
   }
}

TEST_F(VmNetworksPlacementTest, AVmOnOnlineStandbyIsExemptFromTheReadyTest) {
   Report({});
   for (const auto& [flag, exempt] : {std::pair{Csi::kFlagTrue, true}, {Csi::kFlagFalse, false}}) {
      Ref<VmHeartbeatStateChange> beat(new VmHeartbeatStateChange(
          kVm, Pelion::Optional<int32_t>(), Csi::kFlagUnset, Pelion::Optional<int32_t>(),
          Pelion::Optional<int32_t>(), flag));
      {
         QorLocker hold(manager->GetLock());
         beat->SaveToInventory();
      }
      PlacementVm vm;
      ASSERT_TRUE(source->FindVm(kVm, vm));
      EXPECT_EQ(vm.readyTestExempt, exempt) << flag;

      // A powered-off VM is not ready on the poweredOn condition unless it is exempt.
      Ref<Csi::Placement::PlacementState> state(new Csi::Placement::PlacementState(nullptr));
      Csi::Placement::PlacementClusterConfig config;
      config.orchestrationDefaults = Csi::Placement::VmReadiness{std::string("poweredOn"), 0};
      bool wait = false;
      state->settings->ApplyClusterConfig(config, {}, wait);
      Ref<Csi::Placement::PlacementDataSourceImpl> data(new Csi::Placement::PlacementDataSourceImpl(
          *source, state, [] { return std::string("cluster-1"); }));
      EXPECT_EQ(data->IsVmReady(kVm), exempt) << flag;
   }
}

} // namespace
