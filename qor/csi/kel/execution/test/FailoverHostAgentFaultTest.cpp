// A failover whose host-agent call faults mid-way, through the execution manager's own action
// scheduler and operations, on the inventory connected to the stand-in host agent, in a forked
// child that runs the agent's pool and operation scheduler as the daemon does.
#include "qor/csi/kel/execution/ExecutionCommand.h"
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"
#include "qor/csi/kel/execution/InventoryExecutionSource.h"
#include "qor/csi/kel/execution/test/ExecutionFixture.h"

#include "pelion/core/StringWriter.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/inventory/test/ConnectedInventory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using Csi::Execution::ExecutionManagerImpl;
using Pelion::Ref;

// The stand-in's VMs "b" and "c", both off, under the datastore paths that failovers use.
constexpr const char* kHigh = "/orfs/volumes/ds1/b/b.cfg";
constexpr const char* kLow = "/orfs/volumes/ds1/c/c.cfg";

void AddOffVm(Csi::Inventory::InventoryManagerImpl& manager, const std::string& cfgPath,
              const std::string& moId) {
   Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm());
   vm->id = cfgPath;
   vm->localKovdMoId = moId;
   vm->powerState = Csi::Inventory::kPoweredOff;
   vm->localPowerState = Csi::Inventory::kPoweredOff;
   vm->connectionState = 0;
   QorLocker hold(manager.GetLock());
   manager.AddVmLocked(vm, Csi::Inventory::kLocalHostId, moId);
}

std::string Operations(const KelTest::KovdStandin& standin) {
   std::ifstream file(standin.StateDir() + "/operations");
   std::stringstream text;
   text << file.rdbuf();
   return text.str();
}

std::string Dump(ExecutionManagerImpl& manager) {
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   manager.Dump(*writer);
   return writer->GetString();
}

size_t FailureCount(ExecutionTest::RecordingPlacement& placement) {
   std::lock_guard<std::mutex> hold(placement.mutex);
   return placement.failures.size();
}

void Failover(ExecutionManagerImpl& manager, const std::vector<std::string>& vms) {
   Ref<Csi::Execution::VmFailoverCommand> command(
       new Csi::Execution::VmFailoverCommand("host-m:1:2"));
   command->vms = vms;
   manager.ExecuteCommand(command);
}

TEST(FailoverHostAgentFault, AFaultMidFailoverFailsTheActionAndFreesItsVmAndLowerPriorities) {
   const KelTest::ScratchDirectory& ssl = InventoryTest::SslFiles();
   QorTest::RunInApp([&] {
      KelTest::DefaultLogCapture log;
      QorTest::StringConfig config{""};
      InventoryTest::ConnectedInventory inventory(ssl);
      KelTest::KovdStandin standin(KOVD_STANDIN_PATH, HalTest::HostJson(),
                                   std::chrono::seconds(20));
      ASSERT_TRUE(inventory.Connect(standin)) << log.Text();
      AddOffVm(*inventory.manager, kHigh, "vm-2");
      AddOffVm(*inventory.manager, kLow, "vm-3");

      Ref<Csi::Execution::ExecutionInventory> view =
          Csi::Execution::MakeInventoryExecutionSource(*inventory.manager, nullptr);
      Csi::Execution::SetExecutionInventory(view);
      Ref<ExecutionTest::FakeCluster> cluster(new ExecutionTest::FakeCluster);
      Csi::Cluster::ClusterManagerHolder() = cluster;
      Ref<ExecutionTest::RecordingPlacement> placement(new ExecutionTest::RecordingPlacement);
      placement->priorities = {{kHigh, 5}, {kLow, 3}};
      // The default start: each action runs as its own operation on the operation scheduler.
      Ref<ExecutionManagerImpl> manager(new ExecutionManagerImpl(view, placement, cluster));
      Csi::Execution::PublishExecutionManager(manager);
      manager->ProcessClusterState(ExecutionManagerImpl::kMaster);
      manager->ProcessClusterConfig(QorRuvo::ClusterAdvancedSettings());

      // The host agent faults the runtime read of the clean power-off check.
      ASSERT_EQ(standin.Command("fault GetRuntime nalva.fault.HostCommunication"),
                std::vector<std::string>{"ok"});
      Failover(*manager, {kHigh});
      ASSERT_TRUE(KelTest::WaitUntil([&] { return FailureCount(*placement) == 1; })) << log.Text();
      {
         std::lock_guard<std::mutex> hold(placement->mutex);
         EXPECT_EQ(placement->failures[0].failedVms,
                   (Csi::Execution::ExecutionPlacement::FailedVms{
                       {kHigh, "nalva.fault.HostCommunication"}}));
      }

      // The VM's next failover and one of lower priority both run to their power-on.
      Failover(*manager, {kHigh, kLow});
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         const std::string done = Operations(standin);
         return done.find("powerOn [ds1] b/b.cfg ok") != std::string::npos &&
                done.find("powerOn [ds1] c/c.cfg ok") != std::string::npos;
      })) << Operations(standin)
          << log.Text();
      EXPECT_TRUE(KelTest::WaitUntil([&] {
         return Dump(*manager).find("\t 0 Vms are being scheduled\n") != std::string::npos;
      })) << Dump(*manager);
      EXPECT_EQ(FailureCount(*placement), 1u);

      Csi::Execution::PublishExecutionManager(nullptr);
      Csi::Execution::SetExecutionInventory(nullptr);
      Csi::Cluster::ClusterManagerHolder() = nullptr;
   });
}

} // namespace
