// What the start steps connect between modules: the policies' storage health is the
// inventory's.
#include "qor/csi/kel/program/KelMainSteps.h"

#include "ostra/Registration.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/policies/PolicyUtilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace {

using Csi::Inventory::kLocalHostId;

TEST(KelStartWiring, ThePoliciesCountOnlyVmsWhoseStorageTheInventorySaysTheHostReaches) {
   Ostra::InitTypes();
   QorTest::StringConfig config("");
   InventoryTest::FakeHostAgent agent;
   Csi::Inventory::InventoryManagerImpl* inventory = InventoryTest::MakeManager(agent);
   InventoryTest::Mount(*inventory, kLocalHostId,
                        {InventoryTest::Datastore("/orfs/volumes/near", "ds-n"),
                         InventoryTest::Datastore("/orfs/volumes/far", "ds-f")});
   const std::string reached = "/orfs/volumes/near/a/a.tpx";
   const std::string cutOff = "/orfs/volumes/near/b/b.tpx";
   {
      QorLocker hold(inventory->GetLock());
      inventory->FindHostLocked(kLocalHostId)->state =
          Csi::Inventory::InventoryManagerImpl::kSlaveLive;
      inventory->FindDatastoreLocked("/orfs/volumes/near")->accessibleHosts.insert(kLocalHostId);
      // Both use the datastore that came back; the second also one the host still misses.
      const std::pair<std::string, std::vector<std::string>> vms[] = {{reached, {"ds-n"}},
                                                                      {cutOff, {"ds-n", "ds-f"}}};
      for (const auto& [id, inUse] : vms) {
         Pelion::Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm(id));
         auto map = std::make_shared<Csi::Inventory::DatastoresInUseMap>();
         for (const std::string& moId : inUse) {
            map->emplace(std::make_shared<Csi::StringKey>(moId), false);
         }
         vm->datastoresInUse = map;
         inventory->AddVmLocked(vm, kLocalHostId, "vm-" + id.substr(19, 1));
      }
   }
   std::set<std::string> healthy;
   Csi::Policies::Utilities::GetHealthyVmsOnDatastores({"ds-n"}, healthy);
   EXPECT_EQ(healthy, (std::set<std::string>{reached, cutOff})) << "nothing installed yet";

   LroThreadBudget budget;
   const std::vector<KelStartStep> steps = Kel_StartSteps(budget);
   const auto step = std::find_if(steps.begin(), steps.end(), [](const KelStartStep& s) {
      return std::string(s.name) == "storage health check";
   });
   ASSERT_NE(step, steps.end());
   // After the inventory, which it asks.
   const auto made = std::find_if(steps.begin(), steps.end(), [](const KelStartStep& s) {
      return std::string(s.name) == "inventory manager";
   });
   EXPECT_LT(made - steps.begin(), step - steps.begin());
   ASSERT_TRUE(step->run());

   healthy.clear();
   Csi::Policies::Utilities::GetHealthyVmsOnDatastores({"ds-n"}, healthy);
   EXPECT_EQ(healthy, std::set<std::string>{reached});
   Csi::Policies::Utilities::SetHostComponentHealthCheck({});
   Csi::Inventory::SetInventoryManagerForTests(nullptr);
}

} // namespace
