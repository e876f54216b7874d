// The inventory's statistics provider polls only while the host agent is connected: the
// connection's changes start and stop it.
#include "pelion/core/Clock.h"
#include "pelion/system/test/ManualClock.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kStatsPollUs = 20 * 1000000LL;

TEST(InventoryStatsProvider, PollsOnlyWhileTheHostAgentIsConnected) {
   QorTest::RunInApp([] {
      Pelion::System::Testing::ManualClock clock;
      Pelion::System::ScopedMonotonicClock useClock{clock};
      Pelion::Ref<Pelion::System::Testing::ManualScheduler> scheduler{
          new Pelion::System::Testing::ManualScheduler(clock)};
      Csi::ScopedWorkItemTarget target{*scheduler};
      InventoryTest::FakeHostAgent agent;
      Csi::Inventory::InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      Csi::Inventory::StatsProvider* stats = manager->GetStatsProvider();
      ASSERT_NE(stats, nullptr);
      int answers = 0;
      EXPECT_TRUE(stats->SubscribeForQuickStats(
          "[ds1] a/a.cfg", [&answers](const std::string&, Csi::Inventory::QuickStats*,
                                      const Pelion::Exception*) { ++answers; }));
      scheduler->Advance(3 * kStatsPollUs);
      EXPECT_EQ(answers, 0) << "no poll before the host agent connects";
      manager->ProcessHostAgentCnxChange(1);
      // No host-agent objects here: each poll answers its subscriber with an error, and the
      // subscription stays.
      scheduler->Advance(2 * kStatsPollUs);
      EXPECT_EQ(answers, 2);
      // The poll after the loss answers once more and drops the subscription.
      manager->ProcessHostAgentCnxChange(0);
      scheduler->Advance(3 * kStatsPollUs);
      EXPECT_EQ(answers, 3);
   });
}

} // namespace
