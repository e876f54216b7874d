// A slave's report of a VM the agent powered off, and the retry set's re-announcement.
#include "qor/csi/kel/inventory/VmFullStateRecord.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Csi::Inventory::Vm;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;

const char kReportTag[] = "[InventoryManagerImpl::ProcessKelPowerOffReport]";

class PowerOffReportsTest : public ::testing::Test {
protected:
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      cluster = new InventoryTest::RecordingClusterManager();
      cluster->master = new InventoryTest::RecordingMaster("host-9");
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
   }
   void TearDown() override { Csi::Cluster::ClusterManagerHolder() = nullptr; }
   Ref<Vm> AddVm(const std::string& id) {
      Ref<Vm> vm(new Vm(id));
      vm->numCpu = 2u;
      vm->localKovdMoId = "vm-4";
      vm->powerState = Csi::Inventory::kPoweredOff;
      QorLocker hold(manager->GetLock());
      manager->AddVmLocked(vm, kLocalHostId, "vm-4");
      return vm;
   }
   Ref<VmStateChange> SentRecord() {
      const auto sent = cluster->master->Sent();
      if (sent.size() != 1 || sent[0].type != 7) {
         ADD_FAILURE() << "expected one VM record, got " << sent.size();
         return nullptr;
      }
      Ref<VmStateChange> read;
      EXPECT_TRUE(VmStateChange::FromString(sent[0].body, read));
      return read;
   }

   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   Ref<InventoryTest::RecordingClusterManager> cluster;
   KelTest::DefaultLogCapture log;
};

TEST_F(PowerOffReportsTest, OnlyASlaveReportsAndNeitherSendsNorLogsOtherwise) {
   AddVm("/vol/a/one.tpx");
   for (uint32_t state :
        {InventoryManagerImpl::kClusterUninitialized, 1u, InventoryManagerImpl::kClusterMaster}) {
      manager->SetClusterStateForTests(state);
      manager->ProcessKelPowerOffReport("/vol/a/one.tpx");
      manager->ProcessKelPowerOffReport("/vol/a/unknown.tpx");
   }
   EXPECT_TRUE(cluster->master->Sent().empty());
   EXPECT_FALSE(log.Contains(kReportTag));

   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterSlave);
   const uint32_t before = manager->GetUpdateQueue().GetSize();
   manager->ReportKelPowerOff("/vol/a/one.tpx");
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), before + 1) << "queued, not run in place";
   manager->ProcessKelPowerOffReport("/vol/a/one.tpx");
   const Ref<VmStateChange> sent = SentRecord();
   ASSERT_TRUE(sent);
   EXPECT_EQ(sent->id, "/vol/a/one.tpx");
   EXPECT_EQ(sent->moId, "vm-4");
   EXPECT_EQ(sent->pwrState, Pelion::Optional<int32_t>(Csi::Inventory::kPoweredOff));
   EXPECT_EQ(sent->numCpu, Pelion::Optional<uint32_t>(2u));
   Ref<Vm> model;
   ASSERT_TRUE(manager->GetVm("/vol/a/one.tpx", model));
   EXPECT_EQ(model->powerState, Csi::Inventory::kPoweredOff) << "sent only, not applied";
}

TEST_F(PowerOffReportsTest, AReportThatCannotBeTrustedIsDroppedWithItsReason) {
   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterSlave);
   AddVm("/vol/a/bad.tpx");
   AddVm("/vol/a/new.tpx");
   {
      QorLocker hold(manager->GetLock());
      manager->FindVmLocked("/vol/a/bad.tpx")->connectionState = 1;
      manager->FindVmLocked("/vol/a/new.tpx")->numCpu.Reset();
   }
   manager->ProcessKelPowerOffReport("/vol/a/gone.tpx");
   manager->ProcessKelPowerOffReport("/vol/a/bad.tpx");
   manager->ProcessKelPowerOffReport("/vol/a/new.tpx");
   EXPECT_TRUE(cluster->master->Sent().empty());
   EXPECT_TRUE(log.Contains(std::string(kReportTag) +
                            " VM /vol/a/gone.tpx not in inventory so no info to send to master"));
   EXPECT_TRUE(log.Contains(std::string(kReportTag) +
                            " VM /vol/a/bad.tpx is invalid so no valid info to send to master"));
   EXPECT_TRUE(log.Contains(std::string(kReportTag) +
                            " VM config of /vol/a/new.tpx should be present. Master won't get the "
                            "current values until VM is powered on, which may prevent HA from "
                            "restarting the VM."));

   // A connection state that is reported connected, or not at all, is no reason.
   for (const Pelion::Optional<int32_t>& state :
        {Pelion::Optional<int32_t>(0), Pelion::Optional<int32_t>()}) {
      {
         QorLocker hold(manager->GetLock());
         manager->FindVmLocked("/vol/a/bad.tpx")->connectionState = state;
      }
      manager->ProcessKelPowerOffReport("/vol/a/bad.tpx");
   }
   EXPECT_EQ(cluster->master->Sent().size(), 2u);
}

TEST_F(PowerOffReportsTest, TheRecordCarriesItsOwnDatastoreMapEvenWhenTheVmHasNone) {
   Ref<Vm> vm(new Vm("/vol/a/one.tpx"));
   vm->localKovdMoId = "vm-4";
   vm->connectionState = 0;
   Ref<VmStateChange> none = Csi::Inventory::VmFullStateRecord(*vm);
   ASSERT_TRUE(none->datastoresInUse);
   EXPECT_TRUE(none->datastoresInUse->empty());
   EXPECT_FALSE(none->cnxState.IsSet());
   EXPECT_FALSE(Csi::IsFlagSet(none->pwrLocalHost)) << "no local power state, nothing said";
   EXPECT_FALSE(Csi::IsFlagSet(none->removed));

   auto inUse = std::make_shared<Csi::Inventory::DatastoresInUseMap>();
   auto key = std::make_shared<Csi::StringKey>("ds-7");
   inUse->emplace(key, true);
   vm->datastoresInUse = inUse;
   vm->localPowerState = int32_t(Csi::Inventory::kPoweredOff);
   Ref<VmStateChange> some = Csi::Inventory::VmFullStateRecord(*vm);
   ASSERT_EQ(some->datastoresInUse->size(), 1u);
   EXPECT_NE(some->datastoresInUse.get(), inUse.get());
   EXPECT_NE(some->datastoresInUse->begin()->first.get(), key.get()) << "keys of its own";
   EXPECT_EQ(some->datastoresInUse->begin()->first->GetText(), "ds-7");
   EXPECT_TRUE(some->datastoresInUse->begin()->second);
   EXPECT_EQ(some->pwrLocalHost, Csi::kFlagFalse);
}

TEST_F(PowerOffReportsTest, LeavingTheRetrySetReannouncesTheVmOnce) {
   const uint32_t before = manager->GetUpdateQueue().GetSize();
   manager->MarkPowerOffCreateRetryDone("/vol/a/one.tpx");
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), before);
   manager->MarkPowerOffCreateRetry("/vol/a/one.tpx");
   manager->MarkPowerOffCreateRetryDone("/vol/a/one.tpx");
   manager->MarkPowerOffCreateRetryDone("/vol/a/one.tpx");
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), before + 1);
   EXPECT_TRUE(log.Contains("[InventoryManagerImpl::MarkPowerOffCreateRetryDone] Removing vm "
                            "/vol/a/one.tpx from retryCreatePowerOff set"));
}

} // namespace
