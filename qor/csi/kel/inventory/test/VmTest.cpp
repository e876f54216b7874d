// A VM record's copy, power-on count and VM-process connection.
#include "qor/csi/kel/inventory/Vm.h"
#include "qor/csi/kel/inventory/InventoryManager.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::Vm;
using Pelion::Ref;

class CountingTiviq : public TiviqSupport {
public:
   explicit CountingTiviq(bool connects, int* alive) : connects(connects), alive(alive) {
      ++*alive;
   }
   ~CountingTiviq() override { --*alive; }
   bool TpxConnect() override { return connects; }

   const bool connects;
   int* const alive;
};

TEST(InventoryVm, CopySharesTheMapsButNeverTheVmProcessConnection) {
   int alive = 0;
   SetTiviqSupportMaker([&alive](Vm*) { return std::make_unique<CountingTiviq>(true, &alive); });
   Ref<Vm> vm(new Vm("/orfs/volumes/ds1/vm1/vm1.tpx"));
   vm->dvsSwitchMap = std::make_shared<const Csi::Inventory::DvsSwitchMap>();
   vm->vnicResInfo = std::make_shared<const Csi::Inventory::VnicResInfoMap>();
   vm->datastoresInUse = std::make_shared<const Csi::Inventory::DatastoresInUseMap>();
   vm->hosts["host-2"] = "vm-7";
   EXPECT_TRUE(vm->CreateTiviqSupport());
   EXPECT_FALSE(vm->CreateTiviqSupport()) << "the existing connection stays";
   EXPECT_EQ(alive, 1);

   Ref<Vm> copy(new Vm(*vm));
   EXPECT_FALSE(copy->HasTiviqSupport());
   EXPECT_TRUE(vm->HasTiviqSupport());
   EXPECT_EQ(copy->dvsSwitchMap, vm->dvsSwitchMap);
   EXPECT_EQ(copy->vnicResInfo, vm->vnicResInfo);
   EXPECT_EQ(copy->datastoresInUse, vm->datastoresInUse);

   copy->hosts["host-3"] = "vm-9";
   copy->actualProtected = true;
   EXPECT_EQ(vm->hosts.size(), 1u) << "a changed copy leaves the record alone";
   EXPECT_FALSE(vm->actualProtected);

   vm->DestroyTiviqSupport();
   EXPECT_EQ(alive, 0);
   SetTiviqSupportMaker(nullptr);
   EXPECT_FALSE(vm->CreateTiviqSupport()) << "no maker, no connection";
}

TEST(InventoryVm, PowerOnCountAndPoweredOnHosts) {
   struct Case {
      const char* name;
      int32_t powerState;
      Pelion::Optional<int32_t> localPowerState;
      std::vector<std::string> hosts;
      int32_t count;
      size_t poweredOnHosts;
   };
   const std::string local = Csi::Inventory::kLocalHostId;
   const Case cases[] = {
       {"powered off counts nothing", Csi::Inventory::kPoweredOff, {}, {local, "h2"}, 0, 2},
       {"unknown counts nothing", Csi::Inventory::kPowerUnknown, {}, {"h2"}, 0, 1},
       {"on two hosts", Csi::Inventory::kPoweredOn, {}, {local, "h2"}, 2, 2},
       {"off locally",
        Csi::Inventory::kPoweredOn,
        Csi::Inventory::kPoweredOff,
        {local, "h2"},
        1,
        1},
       {"on locally", Csi::Inventory::kPoweredOn, Csi::Inventory::kPoweredOn, {local, "h2"}, 2, 2},
       {"off locally, not listed",
        Csi::Inventory::kPoweredOn,
        Csi::Inventory::kPoweredOff,
        {"h2"},
        1,
        1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<Vm> vm(new Vm("v"));
      vm->powerState = c.powerState;
      vm->localPowerState = c.localPowerState;
      for (const std::string& host : c.hosts) {
         vm->hosts[host] = "moid";
      }
      EXPECT_EQ(vm->GetPowerOnCount(), c.count);
      std::unordered_set<std::string> running{"stale"};
      vm->GetPoweredOnHosts(running);
      EXPECT_EQ(running.size(), c.poweredOnHosts);
      EXPECT_EQ(running.count("stale"), 0u);
   }
}

} // namespace
