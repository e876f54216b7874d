// The cluster code's lock reports and protected lists reaching the inventory, the placement's
// filter of unprotected VMs, and the agent VMs of the cluster configuration.
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/inventory/DsLockStatusRecords.h"
#include "qor/csi/kel/inventory/InventoryClusterView.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include "gen/csi/AgentVmInfo.h"
#include "gen/csi/ConfigInfoEx.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

namespace {

using Csi::Cluster::ClusterManager;
using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::Vm;
using Pelion::Ref;
namespace Kind = Csi::Notifications;

void Drain(InventoryManagerImpl& manager) {
   KelTest::ThreadTestFlag done;
   manager.Post([&done] { done.Raise(); });
   ASSERT_TRUE(done.WaitFor());
}

Ref<Vm> MakeVm(const std::string& id, int32_t type, bool desired,
               const Pelion::Optional<std::string>& pair = Pelion::Optional<std::string>()) {
   Ref<Vm> vm(new Vm(id));
   vm->vmType = type;
   vm->desireProtected = desired;
   vm->ftPairCfg = pair;
   return vm;
}

TEST(DatastoreLockStatus, EachLockStateBecomesItsRecordInPathOrder) {
   InventoryManagerImpl::LockStates states = {{"/vol/e", ClusterManager::LockStateUnknown},
                                              {"/vol/a", ClusterManager::LockStateNoChange},
                                              {"/vol/c", ClusterManager::LockStateUnlocked},
                                              {"/vol/b", ClusterManager::LockStateLocked},
                                              {"/vol/d", ClusterManager::LockStateBusy}};
   std::vector<std::string> made;
   for (const auto& record : Csi::Inventory::LockStatusRecords(states)) {
      made.push_back(record->path + ":" + std::to_string(record->changeType));
      EXPECT_EQ(record->dsType, Pelion::Optional<int32_t>(Csi::Inventory::Unsupported));
      EXPECT_FALSE(record->headPartitionPath.IsSet());
      EXPECT_TRUE(record->host.empty()) << "made on this host";
   }
   EXPECT_EQ(made, (std::vector<std::string>{"/vol/b:3", "/vol/c:4", "/vol/d:7", "/vol/e:8"}));
   EXPECT_TRUE(Csi::Inventory::LockStatusRecords({}).empty());
}

TEST(DatastoreLockStatusDeathTest, AStateOutsideTheEnumerationStopsTheProcess) {
   InventoryManagerImpl::LockStates states = {{"/vol/a", ClusterManager::LockState(5)}};
   EXPECT_DEATH(Csi::Inventory::LockStatusRecords(states),
                "NOT_REACHED qor/csi/kel/inventory/inventoryManager:3468");
}

// What a listener of the list finds in the model when it hears of the list.
class ListSeen : public Csi::Notifications::NotificationHandler<Kind::InitialProtectedList>,
                 public Pelion::ObjectImpl {
public:
   explicit ListSeen(InventoryManagerImpl& manager) : manager(manager) {
      Kind::Notification<Kind::InitialProtectedList>::AddListener(this);
   }
   bool Handle(const Ref<Kind::Notification<Kind::InitialProtectedList>>& notification) override {
      for (const auto& list : notification->GetChanges()) {
         std::string text = list->path + ":";
         for (const std::string& id : list->vmIds) {
            Ref<Vm> vm;
            text += " " + id + (manager.GetVm(id, vm) ? "(known)" : "");
         }
         seen.push_back(text);
      }
      return true;
   }
   std::vector<std::string> seen;

private:
   InventoryManagerImpl& manager;
};

TEST(ProtectedVmList, TheListIsAnnouncedThenItsVmsEnterTheModelUnknownAndAsRecorded) {
   QorTest::RunInApp([] {
      InventoryTest::FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      Ref<ListSeen> listener(new ListSeen(*manager));

      manager->InitProtectedVmList("/vol/a", {});
      EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 0u) << "an empty list posts nothing";
      manager->UpdateDatastoreLockStatus({});
      EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 1u) << "an empty round is queued";

      Csi::Inventory::ProtectedListVm kept;
      kept.id = "/vol/a/one.tpx";
      kept.ftPairCfg = std::string("/vol/a/two.tpx");
      kept.actualProtected = true;
      kept.memRes = 512;
      kept.cpuRes = 100;
      kept.overhead = 64;
      kept.GlintCacheReservation = 8;
      kept.isCptFt = Csi::kFlagTrue;
      Csi::Inventory::ProtectedListVm wished;
      wished.id = "/vol/a/two.tpx";
      manager->InitProtectedVmList("/vol/a", {kept, wished});
      ASSERT_TRUE(manager->ConnectToHostAgent());
      Drain(*manager);

      EXPECT_EQ(listener->seen,
                (std::vector<std::string>{"/vol/a: /vol/a/one.tpx /vol/a/two.tpx"}));
      Ref<Vm> one;
      ASSERT_TRUE(manager->GetVm("/vol/a/one.tpx", one));
      EXPECT_EQ(one->powerState, Csi::Inventory::kPowerUnknown);
      EXPECT_TRUE(one->actualProtected);
      EXPECT_TRUE(one->desireProtected);
      EXPECT_EQ(one->memRes, 512);
      EXPECT_EQ(one->cpuRes, 100);
      EXPECT_EQ(one->overhead, 64);
      EXPECT_EQ(one->GlintCacheReservation, 8);
      EXPECT_EQ(one->ftPairCfg, Pelion::Optional<std::string>("/vol/a/two.tpx"));
      EXPECT_TRUE(one->hosts.empty());
      // Both flags follow the list's actual protection: an unprotected VM no host holds is
      // not kept.
      Ref<Vm> two;
      EXPECT_FALSE(manager->GetVm("/vol/a/two.tpx", two));
      Kind::Notification<Kind::InitialProtectedList>::RemoveListener(listener.Get());
   });
}

// Through the cluster's view: the datastore records read the model's reservations, and a slot
// value left unset (protected before the inventory knew the VM) keeps the model's own.
TEST(ProtectedVmList, TheClusterReadsTheModelsReservationsAndAnUnsetSlotKeepsThem) {
   QorTest::RunInApp([] {
      InventoryTest::FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      Csi::Inventory::RegisterInventoryClusterView();
      const std::string path = "/vol/a/one.tpx";
      {
         Ref<Vm> reported = MakeVm(path, Csi::Inventory::kNonFt, true);
         reported->memRes = 512;
         reported->cpuRes = 100;
         reported->overhead = 64;
         reported->GlintCacheReservation = 8;
         QorLocker hold(manager->GetLock());
         manager->AddVmLocked(reported, Csi::Inventory::kLocalHostId, "vm-1");
      }
      Csi::Cluster::ClusterInventory* cluster = Csi::Cluster::GetClusterInventory();
      ASSERT_NE(cluster, nullptr);
      Csi::Cluster::InventoryVmSettings seen;
      ASSERT_TRUE(cluster->GetVm(path, seen));
      EXPECT_EQ(seen.memReservation, 512);
      EXPECT_EQ(seen.cpuReservation, 100);
      EXPECT_EQ(seen.staticMemOverhead, 64);
      EXPECT_EQ(seen.GlintCacheReservation, 8);
      EXPECT_FALSE(cluster->GetVm("/vol/a/unknown.tpx", seen));

      Csi::Cluster::ProtectedVmRecord slot;
      slot.cfgPath = path;
      slot.cpuReservation = 200;
      cluster->InitProtectedVmList("/vol/a", {slot});
      ASSERT_TRUE(manager->ConnectToHostAgent());
      Drain(*manager);
      Ref<Vm> vm;
      ASSERT_TRUE(manager->GetVm(path, vm));
      EXPECT_EQ(vm->memRes, 512) << "not a set zero over the model's reservation";
      EXPECT_EQ(vm->cpuRes, 200);
      EXPECT_EQ(vm->overhead, 64);
      EXPECT_EQ(vm->GlintCacheReservation, 8);
      EXPECT_TRUE(vm->actualProtected);
   });
}

TEST(FilterUnprotectedVms, KeepsDesiredProtectedVmsAndFtHalvesOfAProtectedPair) {
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
   KelTest::DefaultLogCapture log;
   {
      using Csi::Inventory::kFtPrimary;
      using Csi::Inventory::kFtSecondary;
      using Csi::Inventory::kNonFt;
      Ref<Vm> actualOnly = MakeVm("actual", kNonFt, false);
      actualOnly->actualProtected = true;
      QorLocker hold(manager->GetLock());
      for (const Ref<Vm>& vm :
           {MakeVm("kept", kNonFt, true), MakeVm("plain", kNonFt, false), actualOnly,
            MakeVm("pri", kFtPrimary, true), MakeVm("sec", kFtSecondary, false, std::string("pri")),
            MakeVm("self", kFtPrimary, false, std::string("self")),
            MakeVm("nopair", kFtSecondary, false),
            MakeVm("orphan", kFtSecondary, false, std::string("gone")),
            MakeVm("unwished", kFtSecondary, false, std::string("plain"))}) {
         manager->AddVmLocked(vm, "", "");
      }
   }
   const std::map<std::string, int32_t> in = {{"actual", 1}, {"kept", 2},   {"missing", 3},
                                              {"nopair", 4}, {"orphan", 5}, {"plain", 6},
                                              {"sec", 7},    {"self", 8},   {"unwished", 9}};
   std::map<std::string, int32_t> out = {{"kept", 99}, {"other", 0}};
   manager->FilterUnprotectedVms(in, out);
   EXPECT_EQ(out, (std::map<std::string, int32_t>{{"kept", 2}, {"other", 0}, {"sec", 7}}));

   const std::string tag = "[InventoryManagerImpl::FilterUnprotectedVms] VM ID ";
   EXPECT_TRUE(log.Contains(tag + "missing: not in inventory, dropping 3 from list"));
   for (const char* dropped :
        {"actual: not protected, dropping 1", "plain: not protected, dropping 6",
         "orphan: not protected, dropping 5", "unwished: not protected, dropping 9",
         "self is an FT VM but it has an invalid ftPairConfig: self",
         "self: not protected, dropping 8", "nopair: not protected, dropping 4"}) {
      EXPECT_TRUE(log.Contains(tag + dropped)) << dropped;
   }
   EXPECT_EQ(log.Count(tag + "nopair is an FT VM but it has an invalid ftPairConfig: "), 1);
   EXPECT_EQ(log.Count("invalid ftPairConfig"), 2) << "a named, other pair is valid";
   EXPECT_TRUE(log.Contains(
       tag + "sec: not protected, but its FT pair pri is protected. Assuming VM is protected."));
   EXPECT_EQ(log.Count("Alert:false@ qor/csi/kel/inventory/inventoryManager:6108"), 1);
}

Ref<Csi::ConfigInfoEx> AgentConfig(const std::vector<std::pair<std::string, std::string>>& vms,
                                   const Pelion::Optional<int32_t>& count) {
   Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
   if (!vms.empty()) {
      auto* list = new Ostra::DataArray<Csi::AgentVmInfo>();
      for (const auto& [path, host] : vms) {
         auto* entry = new Csi::AgentVmInfo();
         entry->SetVmCfgFilePath(path);
         entry->SetHostId(host);
         list->Append(entry);
      }
      config->SetAgentVmList(list);
   }
   if (count.IsSet()) {
      config->SetNumRequiredAgentVms(count.GetValue());
   }
   return config;
}

TEST(AgentVms, EachConfigurationReplacesTheMapAndSetsTheCountOnlyWhenItNamesOne) {
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
   std::string host = "stale";
   EXPECT_FALSE(manager->GetAgentVmHost("/vol/a/agent.tpx", host));
   EXPECT_EQ(host, "");
   EXPECT_EQ(manager->GetNumRequiredAgentVms(), 0u);

   manager->UpdateAgentVms(AgentConfig({{"/vol/a/agent.tpx", "host-1"},
                                        {"/vol/b/agent.tpx", "host-2"},
                                        {"/vol/a/agent.tpx", "host-3"}},
                                       3)
                               .Get());
   EXPECT_TRUE(manager->GetAgentVmHost("/vol/a/agent.tpx", host));
   EXPECT_EQ(host, "host-3") << "the later entry wins";
   EXPECT_TRUE(manager->GetAgentVmHost("/vol/b/agent.tpx", host));
   EXPECT_EQ(host, "host-2");
   EXPECT_EQ(manager->GetNumRequiredAgentVms(), 3u);

   manager->UpdateAgentVms(AgentConfig({}, Pelion::Optional<int32_t>()).Get());
   EXPECT_FALSE(manager->GetAgentVmHost("/vol/b/agent.tpx", host));
   EXPECT_EQ(host, "");
   EXPECT_EQ(manager->GetNumRequiredAgentVms(), 3u) << "kept when the configuration names none";
   manager->UpdateAgentVms(AgentConfig({}, 0).Get());
   EXPECT_EQ(manager->GetNumRequiredAgentVms(), 0u);
}

} // namespace
