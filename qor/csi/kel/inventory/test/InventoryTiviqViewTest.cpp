// The VM-process watcher's view of the inventory: the local VMs, connections kept on the
// stored records (whose connect asks the view for its VM again), and the queued VM changes;
// and the watcher on the records with the VM-process-library stand-in, against the processes
// of the stand-in host agent's running VMs.
#include "qor/csi/kel/inventory/InventoryTiviqView.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/hal/QixLibraryLoader.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/KovdStandin.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Csi::Inventory::kLocalHostId;
using Csi::Inventory::Vm;
using Pelion::Ref;
using SupportState = TiviqInventory::SupportState;

// Connects when its VM's id says so, after asking the view for the VM as the real one does.
class AskingTiviq : public TiviqSupport {
public:
   explicit AskingTiviq(Vm* vm) : vm(vm) {}
   bool TpxConnect() override {
      std::string moId;
      found = GetTiviqInventory()->GetVm(vm, id, moId) ? moId : "not found";
      return id.find("/up/") != std::string::npos;
   }
   bool IsConnected() override { return id.find("/up/") != std::string::npos; }

   Vm* const vm;
   std::string id;
   std::string found;
};

TEST(InventoryTiviqView, ConnectionsLiveOnTheLocalVmsRecords) {
   QorTest::RunInApp([] {
      InventoryTest::FakeHostAgent agent;
      Csi::Inventory::InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      {
         QorLocker hold(manager->GetLock());
         manager->AddVmLocked(new Vm("/ds/up/b.cfg"), kLocalHostId, "vm-2");
         manager->AddVmLocked(new Vm("/ds/down/a.cfg"), kLocalHostId, "vm-1");
         manager->AddVmLocked(new Vm("/ds/up/remote.cfg"), "host-2", "vm-9");
      }
      Csi::Inventory::RegisterInventoryTiviqView();
      // In place of the real connections the registration installs.
      std::vector<AskingTiviq*> made;
      SetTiviqSupportMaker([&made](Vm* vm) {
         auto support = std::make_unique<AskingTiviq>(vm);
         made.push_back(support.get());
         return support;
      });
      std::shared_ptr<TiviqInventory> view = GetTiviqInventory();
      ASSERT_TRUE(view);

      EXPECT_EQ(view->GetLocalVmIds(),
                (std::vector<std::string>{"/ds/down/a.cfg", "/ds/up/b.cfg"}));
      EXPECT_TRUE(view->ConnectTiviq("/ds/up/b.cfg"));
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(made[0]->id, "/ds/up/b.cfg");
      EXPECT_EQ(made[0]->found, "vm-2");
      EXPECT_FALSE(view->ConnectTiviq("/ds/up/b.cfg")) << "it has one already";
      EXPECT_EQ(made.size(), 1u);
      EXPECT_FALSE(view->ConnectTiviq("/ds/down/a.cfg"));
      EXPECT_FALSE(view->ConnectTiviq("/ds/unknown.cfg"));
      EXPECT_EQ(made.size(), 2u);

      EXPECT_EQ(view->GetTiviqSupportState("/ds/up/b.cfg"), SupportState::Connected);
      EXPECT_EQ(view->GetTiviqSupportState("/ds/down/a.cfg"), SupportState::Disconnected)
          << "a failed connect keeps its support";
      EXPECT_EQ(view->GetTiviqSupportState("/ds/up/remote.cfg"), SupportState::None);
      view->DestroyTiviqSupport("/ds/down/a.cfg");
      EXPECT_EQ(view->GetTiviqSupportState("/ds/down/a.cfg"), SupportState::None);

      // A record the model no longer holds is not the VM of its support.
      Ref<Vm> dropped(new Vm("/ds/up/b.cfg"));
      std::string id;
      std::string moId;
      EXPECT_FALSE(view->GetVm(dropped.Get(), id, moId));

      const size_t queued = manager->GetUpdateQueue().GetSize();
      view->QueueVmStateChanges({new Csi::Notifications::VmStateChange("/ds/up/b.cfg")});
      EXPECT_EQ(manager->GetUpdateQueue().GetSize(), queued + 1);
      view->DestroyTiviqSupport("/ds/up/b.cfg");
      SetTiviqSupportMaker(nullptr);
      SetTiviqInventory(nullptr);
   });
}

// The host agent answering again replaces the local part of the model: the watcher lets its
// connections go first, so that no record drops a live one under the inventory's lock.
TEST(InventoryTiviqView, TheHostAgentsReturnClosesTheWatcherBeforeTheRecordsAreDropped) {
   KelTest::KovdStandin standin(KOVD_STANDIN_PATH, HalTest::HostJson());
   setenv("QIX_STANDIN_PROCESSES", (standin.StateDir() + "/vm-processes").c_str(), 1);
   QorTest::RunInApp([] {
      KelTest::DefaultLogCapture log;
      Pelion::System::Testing::ManualClock clock;
      Ref<Pelion::System::Testing::ManualScheduler> scheduler(
          new Pelion::System::Testing::ManualScheduler(clock));
      Csi::ScopedWorkItemTarget target(*scheduler);
      InventoryTest::FakeHostAgent agent;
      Csi::Inventory::InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      {
         QorLocker hold(manager->GetLock());
         manager->AddVmLocked(new Vm("[ds1] a/a.cfg"), kLocalHostId, "vm-1");
         manager->AddVmLocked(new Vm("[ds1] b/b.cfg"), kLocalHostId, "vm-2");
      }
      Csi::Inventory::RegisterInventoryTiviqView();
      DynamicQixLibraryLoader loader(QIX_STANDIN_FULL_DIR);
      SetQixLibraryLoader(&loader);

      ASSERT_TRUE(TiviqSupport::StartMonitoring()) << log.Text();
      EXPECT_TRUE(log.Contains("InventoryManager vm [ds1] a/a.cfg connected")) << log.Text();
      EXPECT_TRUE(log.Contains("InventoryManager vm [ds1] b/b.cfg not connected"));
      EXPECT_EQ(GetTiviqInventory()->GetTiviqSupportState("[ds1] a/a.cfg"),
                SupportState::Connected);

      manager->ProcessHostAgentCnxChange(1);
      EXPECT_TRUE(log.Contains("TiviqSupport got kovd connected closing handle.")) << log.Text();
      Ref<Vm> dropped;
      EXPECT_FALSE(manager->GetVm("[ds1] a/a.cfg", dropped)) << "the local part starts afresh";
      SetQixLibraryLoader(nullptr);
      SetTiviqInventory(nullptr);
   });
   unsetenv("QIX_STANDIN_PROCESSES");
}

} // namespace
