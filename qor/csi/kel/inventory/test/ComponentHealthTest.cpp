// Whether a host reaches a VM's storage: the home datastore, the datastores in use and the
// swap-only option.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "qor/common/test/StringConfig.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Pelion::Ref;

const char kHealthTag[] = "[InventoryManagerImpl::IsHostComponentHealthyForVmLocked]";

class ComponentHealthTest : public ::testing::Test {
protected:
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      InventoryTest::Mount(*manager, kLocalHostId,
                           {InventoryTest::Datastore("/orfs/volumes/home", "ds-h"),
                            InventoryTest::Datastore("/orfs/volumes/data", "ds-d"),
                            InventoryTest::Datastore("/orfs/volumes/swap", "ds-s"),
                            InventoryTest::Datastore("/orfs/volumes/far", "ds-f")});
      QorLocker hold(manager->GetLock());
      manager->FindHostLocked(kLocalHostId)->state = InventoryManagerImpl::kSlaveLive;
      for (const char* reachable : {"/orfs/volumes/home", "/orfs/volumes/data"}) {
         manager->FindDatastoreLocked(reachable)->accessibleHosts.insert(kLocalHostId);
      }
   }
   void SwapOnlyCheck(bool on) {
      config.emplace(std::string("<kel><enableSwapOnlyCheck>") + (on ? "true" : "false") +
                     "</enableSwapOnlyCheck></kel>");
   }
   void AddVm(const std::string& id, std::vector<std::pair<std::string, bool>> inUse) {
      Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm(id));
      if (!inUse.empty()) {
         auto map = std::make_shared<Csi::Inventory::DatastoresInUseMap>();
         for (const auto& [moId, swapOnly] : inUse) {
            map->emplace(std::make_shared<Csi::StringKey>(moId), swapOnly);
         }
         vm->datastoresInUse = map;
      }
      QorLocker hold(manager->GetLock());
      manager->AddVmLocked(vm, kLocalHostId, "vm-1");
   }

   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   KelTest::DefaultLogCapture log;
   // Last, so that the configuration before is back before the others go.
   std::optional<QorTest::StringConfig> config;
};

TEST_F(ComponentHealthTest, TheHomeDatastoreAndTheDatastoresInUseDecideAsTheSwapOptionSays) {
   AddVm("/orfs/volumes/home/a/a.tpx", {});
   AddVm("/orfs/volumes/gone/b/b.tpx", {});
   AddVm("/orfs/volumes/home/c/c.tpx", {{"ds-d", false}, {"ds-s", true}});
   AddVm("/orfs/volumes/far/d/d.tpx", {{"ds-d", false}});
   AddVm("/orfs/volumes/home/e/e.tpx", {{"ds-x", false}});
   struct Case {
      const char* vm;
      bool healthyWithSwapCheck;
      bool healthyWithout;
   };
   const Case cases[] = {
       {"/orfs/volumes/home/a/a.tpx", true, true},   {"/orfs/volumes/gone/b/b.tpx", false, false},
       {"/orfs/volumes/home/c/c.tpx", true, false},  {"/orfs/volumes/far/d/d.tpx", false, true},
       {"/orfs/volumes/home/e/e.tpx", false, false}, {"/orfs/volumes/home/z/z.tpx", false, false},
   };
   for (bool on : {true, false}) {
      SwapOnlyCheck(on);
      for (const Case& c : cases) {
         EXPECT_EQ(manager->IsHostComponentHealthyForVm(kLocalHostId, c.vm),
                   on ? c.healthyWithSwapCheck : c.healthyWithout)
             << c.vm << (on ? " with" : " without") << " the swap-only check";
      }
   }
   const std::string tag = kHealthTag;
   EXPECT_TRUE(log.Contains(tag + " Host __localhost__ cannot access VM's home datastore: "
                                  "/orfs/volumes/gone as the datastore isn't in inventory. \n"))
       << log.Text();
   EXPECT_TRUE(log.Contains(tag + " Host __localhost__ cannot access VM's home datastore: "
                                  "/orfs/volumes/far  \n"));
   EXPECT_TRUE(log.Contains(tag + " Datastore /orfs/volumes/swap inaccessible for host "
                                  "__localhost__."));
   EXPECT_TRUE(log.Contains(tag + " Can't find datastore with moId ds-x on host __localhost__ "
                                  "for VM /orfs/volumes/home/e/e.tpx."));
   EXPECT_TRUE(log.Contains(tag + " VM (/orfs/volumes/home/z/z.tpx) doesn't exist. Return false."));
}

TEST_F(ComponentHealthTest, AHostThatIsNotLiveIsHealthyForAnyVmAndAnUnknownOneForNone) {
   for (int32_t state :
        {InventoryManagerImpl::kSlaveUnreachable, InventoryManagerImpl::kSlaveDead,
         InventoryManagerImpl::kSlavePartitioned, InventoryManagerImpl::kSlaveIsolated}) {
      {
         QorLocker hold(manager->GetLock());
         manager->FindHostLocked(kLocalHostId)->state = state;
      }
      EXPECT_TRUE(manager->IsHostComponentHealthyForVm(kLocalHostId, "/orfs/volumes/x/x.tpx"))
          << state;
   }
   EXPECT_FALSE(manager->IsHostComponentHealthyForVm("host-7", "/orfs/volumes/x/x.tpx"));
   EXPECT_TRUE(
       log.Contains(std::string(kHealthTag) + " Host (host-7) doesn't exist. Return false."));
}

} // namespace
