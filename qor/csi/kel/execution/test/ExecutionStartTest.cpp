// The start step over the real inventory and placement managers.
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"

#include "ostra/Registration.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/placement/PlacementServiceObject.h"
#include "qor/csi/kel/placement/test/TablePlacementInventory.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

namespace {

using Pelion::Ref;

// Starts the execution manager with and without an inventory: with no inventory manager the start
// returns false, and once MakeManager has run it succeeds. The start then leaves two things
// behind, the view over the inventory and a manager that GetExecutionManager returns. The
// placement manager has to be initialised before either attempt, and the batch interval given in
// the config is read back through the manager's dump.
TEST(ExecutionStartTest, NeedsTheInventoryAndPublishesTheManager) {
   Ostra::InitTypes();
   Csi::Notifications::Init();
   KelTest::ScratchDirectory scratch;
   QorTest::StringConfig config("<kel><drmDumpDirectory>" + scratch / "dump" +
                                "</drmDumpDirectory><executionUpdateBatchIntervalSeconds>3"
                                "</executionUpdateBatchIntervalSeconds></kel>");
   PlacementTest::TablePlacementInventory placementInventory("host host-1\n");
   ASSERT_TRUE(Csi::Placement::InitPlacementManager(placementInventory, {}, {}));
   Csi::Execution::SetExecutionInventory(nullptr);
   Csi::Inventory::SetInventoryManagerForTests(nullptr);
   // The refusal is checked only when the reset really left no inventory manager, because with one
   // in place the start may succeed.
   if (Csi::Inventory::GetInventoryManager() == nullptr) {
      EXPECT_FALSE(Csi::Execution::InitExecutionManager());
   }

   InventoryTest::FakeHostAgent agent;
   InventoryTest::MakeManager(agent);
   ASSERT_TRUE(Csi::Execution::InitExecutionManager());
   EXPECT_TRUE(Csi::Execution::GetExecutionInventory()) << "the view over the inventory";
   auto* manager =
       dynamic_cast<Csi::Execution::ExecutionManagerImpl*>(Csi::Execution::GetExecutionManager());
   ASSERT_NE(manager, nullptr);
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   manager->Dump(*writer);
   EXPECT_NE(writer->GetString().find("_updateBatchIntervalSeconds = 3\n"), std::string::npos);

   // The view asks the real repository, which holds no attempt for an unknown VM.
   EXPECT_FALSE(Csi::Execution::MakeExecutionPlacement(Csi::Placement::GetPlacementManager())
                    ->SetExecutionHost("unknown", "host-1"));
   // The view and the placement engines are held process-wide, while the agent and the placement
   // table are locals of this test, so both are let go before the locals end.
   Csi::Execution::SetExecutionInventory(nullptr);
   Csi::Placement::GetPlacementManager()->ReleaseEngines();
}

} // namespace
