// The data source: restart tiers with agent VMs, the ready test, failover hosts under the
// inventory's id of this host, and the failed hosts of finished attempts.
#include "qor/csi/kel/placement/PlacementDataSourceImpl.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include "qor/csi/kel/placement/test/TablePlacementInventory.h"

#include <gtest/gtest.h>

namespace {

using namespace Csi::Placement;
using Pelion::Ref;

class PlacementDataSourceTest : public ::testing::Test {
protected:
   PlacementDataSourceTest() {
      source =
          new PlacementDataSourceImpl(inventory, state, [] { return std::string("cluster-1"); });
   }

   void Configure(const PlacementClusterConfig& config) {
      bool wait = false;
      state->settings->ApplyClusterConfig(config, {}, wait);
      source->SetWaitForReadyCondition(wait);
   }

   PlacementTest::TablePlacementInventory inventory{
       "local inv-1\n"
       "host inv-1\nhost host-2\n"
       "vm vm-agent host=host-2 power=on agent=1\n"
       "vm vm-agent-off host=host-2 power=on agent=1\n"
       "vm vm-off host=host-2 power=off\n"
       "vm vm-green host=host-2 power=on guest=1\n"
       "vm vm-grey host=host-2 power=on guest=0\n"
       "vm vm-exempt host=host-2 power=off exempt=1\n"};
   Ref<PlacementState> state{new PlacementState(nullptr)};
   Ref<PlacementDataSource> source;
};

TEST_F(PlacementDataSourceTest, AnEnabledAgentVmTakesTheTopTier) {
   PlacementClusterConfig config;
   config.vmSettings.emplace_back("vm-agent-off", VmHaSettings{std::string("disabled"), {}, {}});
   Configure(config);
   const struct {
      const char* vm;
      bool enabled;
      int32_t priority;
   } kCases[] = {{"vm-agent", true, 7}, {"vm-agent-off", false, 0}, {"vm-off", true, 3}};
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.vm);
      bool enabled = !c.enabled;
      int32_t priority = -1;
      source->GetVmRestartPriority(c.vm, enabled, priority);
      EXPECT_EQ(enabled, c.enabled);
      EXPECT_EQ(priority, c.priority);
   }
   std::map<std::string, bool> enabled;
   std::map<std::string, int32_t> priorities;
   source->GetRestartPriorities({"vm-agent", "vm-agent-off"}, enabled, priorities);
   EXPECT_EQ(priorities["vm-agent"], 3);
   EXPECT_FALSE(enabled["vm-agent-off"]);
}

TEST_F(PlacementDataSourceTest, ReadinessFollowsTheCondition) {
   const struct {
      const char* condition;
      const char* vm;
      bool ready;
   } kCases[] = {
       {"none", "vm-unknown", true},
       {"none", "vm-off", true},
       {"poweredOn", "vm-off", false},
       {"poweredOn", "vm-grey", true},
       {"poweredOn", "vm-unknown", true},
       {"poweredOn", "vm-exempt", true},
       {"guestHbStatusGreen", "vm-green", true},
       {"guestHbStatusGreen", "vm-grey", false},
       {"appHbStatusGreen", "vm-green", false},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.condition) + " " + c.vm);
      PlacementClusterConfig config;
      config.orchestrationDefaults = VmReadiness{std::string(c.condition), 0};
      Configure(config);
      EXPECT_EQ(source->IsVmReady(c.vm), c.ready);
   }
   EXPECT_TRUE(source->GetWaitForReadyCondition());
}

TEST_F(PlacementDataSourceTest, FailoverHostsNameThisHostAsTheInventoryDoes) {
   PlacementClusterConfig config;
   config.hasRuvoConfig = true;
   config.admissionControlPolicy = PlacementClusterConfig::kFailoverHostPolicy;
   config.failoverHosts = {"cluster-1", "host-2"};
   Configure(config);
   std::set<std::string> hosts{"stale"};
   source->GetFailoverHosts(hosts);
   EXPECT_EQ(hosts, (std::set<std::string>{"inv-1", "host-2"}));
}

TEST_F(PlacementDataSourceTest, FailedHostsLeaveOutVmsWithoutFinishedAttemptsOrTypes) {
   RecordRepository& repository = *state->repository;
   for (const char* vm : {"vm-a", "vm-b", "vm-c"}) {
      repository.AddVm(kVmFailover, vm);
   }
   repository.AddExecutionRecord("vm-a", "host-2", "VmFailover");
   repository.SetExecutionHost("vm-a", "host-2");
   repository.ResetVm("vm-a", "", kToBePlaced, "x", true, false, 0, 0);
   repository.AddExecutionRecord("vm-c", "host-2", "VmFailover");
   repository.SetExecutionHost("vm-c", "host-2");
   repository.ResetVm("vm-c", "", kToBePlaced, "x", true, false, 0, 0);
   std::map<std::string, std::set<std::string>> failed;
   source->GetFailedHosts({"vm-a", "vm-b", "vm-c"},
                          {{"vm-a", "VmFailover"}, {"vm-b", "VmFailover"}}, failed);
   EXPECT_EQ(failed, (std::map<std::string, std::set<std::string>>{{"vm-a", {"host-2"}}}));
}

TEST_F(PlacementDataSourceTest, ThePlacementSetQueryGoesToTheCallbackOnceOneIsSet) {
   std::set<std::string> hosts{"host-2"};
   source->Notify("vm-off", hosts);
   EXPECT_EQ(hosts, (std::set<std::string>{"host-2"}));
   std::string asked;
   source->SetNotificationCallback([&asked](const std::string& vm, std::set<std::string>& out) {
      asked = vm;
      out.insert("inv-1");
   });
   source->Notify("vm-off", hosts);
   EXPECT_EQ(asked, "vm-off");
   EXPECT_EQ(hosts, (std::set<std::string>{"host-2", "inv-1"}));
}

} // namespace
