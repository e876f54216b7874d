// The start-secondary action: the remote host's addresses in turn, its events and its retries.
#include "qor/csi/kel/execution/StartSecondaryAction.h"
#include "qor/csi/kel/execution/test/ExecutionFixture.h"

#include "gen/tovan/fault/HostConnectFault.h"
#include "gen/tovan/fault/TaskInProgress.h"

#include <gtest/gtest.h>

namespace {

using namespace Csi::Execution;
using ExecutionTest::ExecutionFixture;
using Pelion::Ref;

constexpr const char* kPrimary = "/orfs/volumes/ds1/ft/ft.cfg";

struct StartSecondaryActionTest : ::testing::Test, ExecutionFixture {
   StartSecondaryActionTest() {
      manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
      inventory->AddVm(kPrimary, true)->ftPairCfg = std::string("/orfs/volumes/ds2/ft/ft.cfg");
      Ref<Csi::HostInfo> target(new Csi::HostInfo());
      Ref<Ostra::Array<std::string>> addresses(new Ostra::Array<std::string>());
      addresses->GetElements() = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
      target->SetIpAddress(addresses.Get());
      target->SetSslThumbprint("AA:BB");
      cluster->hostInfos["host-t"] = target;
   }
   Ref<StartSecondaryAction> Run() {
      Ref<VmStartSecondaryCommand> command(new VmStartSecondaryCommand("host-m:4:5"));
      command->primaryCfgPath = kPrimary;
      command->targetHostId = "host-t";
      command->targetKovdPort = 902;
      manager->ExecuteCommand(command);
      ActionList actions;
      command->GetActions(actions);
      return Ref<StartSecondaryAction>(dynamic_cast<StartSecondaryAction*>(actions[0].Get()));
   }
   void FailWith(Ostra::MethodFault* fault) { inventory->FailTask(fault); }
   Ref<Ostra::MethodFault> connectFault{new Tovan::Fault::HostConnectFault()};
};

TEST_F(StartSecondaryActionTest, FreshActionDescribesItself) {
   Ref<StartSecondaryAction> action(new StartSecondaryAction("p", "o", "h", 1));
   EXPECT_EQ(action->Describe(), "cfgPath = p, successful = false, opId = o, secondaryCfgPath = , "
                                 "secondaryHost = h, Fault = N/AReason = 0");
}

TEST_F(StartSecondaryActionTest, ThirdAddressSucceedsWithoutAFailureEvent) {
   Ref<StartSecondaryAction> action = Run();
   EXPECT_FALSE(inventory->FailTask(connectFault.Get()));
   EXPECT_FALSE(inventory->FailTask(connectFault.Get()));
   EXPECT_EQ(inventory->NextTask(), std::string("startSecondary ") + kPrimary +
                                        " /orfs/volumes/ds2/ft/ft.cfg 10.0.0.3:902");
   EXPECT_TRUE(inventory->SucceedTask());
   EXPECT_TRUE(action->Succeeded());
   EXPECT_EQ(events,
             std::vector<std::string>{"com.zembla.brl.HA.StartFTSecondarySucceededEvent info"});
   EXPECT_TRUE(placement->failures.empty());
}

TEST_F(StartSecondaryActionTest, EveryAddressUnreachableFailsAsInvalidState) {
   Ref<StartSecondaryAction> action = Run();
   for (int i = 0; i < 3; ++i) {
      FailWith(connectFault.Get());
   }
   EXPECT_EQ(inventory->TaskCount(), 0u);
   EXPECT_FALSE(action->Succeeded());
   ASSERT_EQ(placement->failures.size(), 1u);
   EXPECT_EQ(placement->failures[0].type, 1);
   EXPECT_EQ(placement->failures[0].opId, "host-m:4:5");
   EXPECT_EQ(placement->failures[0].failedVms.at(kPrimary), "tovan.fault.InvalidState");
   EXPECT_EQ(events,
             std::vector<std::string>{"com.zembla.brl.HA.StartFTSecondaryFailedEvent error"});
}

TEST_F(StartSecondaryActionTest, MissingSecondaryHostFailsWithoutRetry) {
   cluster->hostInfos.clear();
   Run();
   ASSERT_EQ(placement->failures.size(), 1u);
   EXPECT_EQ(placement->failures[0].failedVms.at(kPrimary), "tovan.fault.InvalidState");
   EXPECT_EQ(work.Pending(), 0);
}

TEST_F(StartSecondaryActionTest, TaskInProgressIsRetriedFiveTimesTenSecondsApart) {
   Ref<Ostra::MethodFault> busy(new Tovan::Fault::TaskInProgress());
   Ref<StartSecondaryAction> action = Run();
   for (int retry = 1; retry <= 5; ++retry) {
      FailWith(busy.Get());
      EXPECT_TRUE(placement->failures.empty());
      EXPECT_EQ(inventory->TaskCount(), 0u);
      work.Advance(9 * 1000000);
      EXPECT_EQ(inventory->TaskCount(), 0u);
      work.Advance(1 * 1000000);
      ASSERT_EQ(inventory->TaskCount(), 1u) << retry;
      EXPECT_EQ(action->retryCount, retry);
   }
   FailWith(busy.Get());
   ASSERT_EQ(placement->failures.size(), 1u);
   EXPECT_EQ(placement->failures[0].failedVms.at(kPrimary), "tovan.fault.TaskInProgress");
}

} // namespace
