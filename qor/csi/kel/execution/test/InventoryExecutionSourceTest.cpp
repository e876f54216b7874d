// The execution's view over a real inventory manager: this host under the inventory's id, the
// registered VMs only, and the failures that reach the actions instead of a host-agent call.
#include "qor/csi/kel/execution/InventoryExecutionSource.h"

#include "gen/tovan/Task.h"
#include "gen/tovan/fault/InvalidKey.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Registration.h"
#include "qor/common/QorLocker.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/execution/HostExecutionManager.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

namespace {

using Pelion::Ref;

class ClusterWithId : public CsiTest::NullClusterManager {
public:
   void GetHostId(std::string& out) override { out = hostId; }
   std::string hostId = "host-7";
};

class InventoryExecutionSourceTest : public testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      manager = InventoryTest::MakeManager(agent);
      source = Csi::Execution::MakeInventoryExecutionSource(*manager, cluster);
   }
   // A VM of the local host; `moId` empty: one the host agent has not registered.
   void AddLocalVm(const std::string& id, const std::string& moId) {
      Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm());
      vm->id = id;
      vm->localKovdMoId = moId;
      QorLocker hold(manager->GetLock());
      manager->AddVmLocked(vm, Csi::Inventory::kLocalHostId, moId);
   }

   InventoryTest::FakeHostAgent agent;
   Csi::Inventory::InventoryManagerImpl* manager = nullptr;
   Ref<ClusterWithId> cluster{new ClusterWithId()};
   Ref<Csi::Execution::ExecutionInventory> source;
};

// Placement names this host by the inventory's id: a command for it must run here rather than
// go to a slave of that name.
TEST_F(InventoryExecutionSourceTest, ThisHostIsTheInventorysOwnIdAndFoundByItsClusterIdToo) {
   EXPECT_EQ(source->GetLocalHostId(), Csi::Inventory::kLocalHostId);
   for (const char* id : {"host-7", Csi::Inventory::kLocalHostId}) {
      Ref<Csi::Inventory::Host> host;
      ASSERT_TRUE(source->GetHost(id, host)) << id;
      EXPECT_EQ(host->GetKey(), Csi::Inventory::kLocalHostId);
   }
   Ref<Csi::Inventory::Host> untouched;
   EXPECT_FALSE(source->GetHost("host-8", untouched));
   EXPECT_FALSE(untouched);

   // Before the cluster has an id, nothing else stands for this host.
   cluster->hostId.clear();
   EXPECT_EQ(source->GetLocalHostId(), Csi::Inventory::kLocalHostId);
   Ref<Csi::Inventory::Host> none;
   EXPECT_FALSE(source->GetHost("", none));
}

TEST_F(InventoryExecutionSourceTest, OnlyAVmTheHostAgentRegisteredIsOperatedOn) {
   AddLocalVm("[ds1] a/a.cfg", "vm-1");
   AddLocalVm("[ds1] b/b.cfg", "");
   Ref<Csi::Inventory::Vm> vm;
   EXPECT_TRUE(source->GetVm("[ds1] b/b.cfg", vm));
   EXPECT_TRUE(source->GetRegisteredVm("[ds1] a/a.cfg", vm));
   EXPECT_EQ(vm->localKovdMoId, "vm-1");
   EXPECT_FALSE(source->GetRegisteredVm("[ds1] b/b.cfg", vm));

   auto keyOf = [](const std::function<void()>& call) {
      try {
         call();
      } catch (const Tovan::Fault::InvalidKey::Exception& e) {
         return static_cast<Tovan::Fault::InvalidKey*>(e.GetFault())->GetKey();
      }
      return std::string("no InvalidKey");
   };
   const std::string b = "[ds1] b/b.cfg";
   EXPECT_EQ(keyOf([&] { source->PowerOnVm(b); }), b);
   EXPECT_EQ(keyOf([&] { source->ReloadVmOnHost(b); }), b);
   EXPECT_EQ(keyOf([&] { source->IsVmCleanlyPoweredOff(b); }), b);
   EXPECT_EQ(keyOf([&] { source->GetVmFtRole(b); }), b);
   EXPECT_EQ(keyOf([&] { source->AnswerVm(b, "q1", "0"); }), b);
   EXPECT_EQ(keyOf([&] {
                source->StartSecondaryOnRemoteHost(b, "[ds2] b/b.cfg", "10.0.0.2", 8000, "AA:BB");
             }),
             b);
}

TEST_F(InventoryExecutionSourceTest, ATaskOutsideAnOperationFailsAtOnce) {
   int succeeded = 0;
   std::vector<std::string> failures;
   Ref<Ostra::MoRef> task = Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Task>()), "task-1");
   source->TrackTask(
       task.Get(), {55, -2},
       [&](Ostra::Any*) {
          ++succeeded;
          return true;
       },
       [&](Ostra::MethodFault* fault) {
          failures.push_back(fault->GetType()->GetName());
          return true;
       });
   EXPECT_EQ(succeeded, 0);
   EXPECT_EQ(failures, std::vector<std::string>{"nalva.fault.SystemError"});
}

TEST_F(InventoryExecutionSourceTest, ThePathsDatastoreRootIsAskedForItsKind) {
   EXPECT_EQ(source->GetDatastorePath("/orfs/volumes/ds1/a/a.cfg"), "/orfs/volumes/ds1");
   EXPECT_EQ(source->GetDatastorePath("a.cfg"), "");
   EXPECT_FALSE(source->IsOnKessaDatastore("a.cfg"));
   EXPECT_FALSE(source->IsOnPlyxDatastore("/orfs/volumes/ds1/a/a.cfg"));
}

} // namespace
