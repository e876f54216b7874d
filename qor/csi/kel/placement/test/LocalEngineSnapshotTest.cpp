// The snapshot of one batch: which hosts are built and how, scheduler ids, and the running and
// pending VMs that already take capacity.
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <gtest/gtest.h>

namespace {

using namespace PlacementTest;
using Csi::Placement::LocalDrmWrapperPlacementEngine;

TEST(LocalEngineSnapshot, BuildsLiveHostsOutOfMaintenanceInOrder) {
   LocalEngineFixture f("host host-1\nhost host-2 maint=1\nhost host-3\nhost host-4 state=3\n"
                        "host host-5 version=-\nhost host-6 mem=0\n");
   Ref<Lodar::DrmSpi> spi = f.engine->CreateAlgorithmContext();
   uint64_t next = 2000000;
   LocalDrmWrapperPlacementEngine::HostIndex hosts;
   ASSERT_TRUE(f.engine->ConstructClusterSnapshot(*spi, next, hosts));
   ASSERT_EQ(hosts.size(), 2u);
   EXPECT_EQ(hosts.at("host-1")->GetId(), 0u);
   EXPECT_EQ(hosts.at("host-3")->GetId(), 1u);
   EXPECT_TRUE(
       f.log.Contains("host host-5 has no version info so we don't try to place VMs on it"));
   EXPECT_TRUE(f.log.Contains("Skip host host-6 with 0 unreserved mem"));
   const Lodar::DrmGroup* root = spi->_domain->_rootGroup.Get();
   ASSERT_NE(root, nullptr);
   EXPECT_EQ(root->GetId(), 1000000u);
   EXPECT_EQ(root->GetMoRef()->GetIdString(), "resgroup-1000000");
   EXPECT_EQ(root->_alloc._cpu.reservation, 80000);
   EXPECT_EQ(root->_alloc._mem.reservation, 131072);
}

TEST(LocalEngineSnapshot, HostFiguresFollowTheInventory) {
   LocalEngineFixture f("");
   struct Case {
      uint64_t cpu;
      uint64_t memBytes;
      const char* version;
      int32_t wantCpu, wantPerUnit, wantMem, wantVersion;
   };
   const Case kCases[] = {
       {0, 8ull << 30, "6.5", 1, 4000, 8192, 394496},
       {12000, 8ull << 30, "x", 12000, 12000, 8192, 16711680},
       {3000, (1ull << 20) - 1, "7.0.3", 3000, 4000, 0, (7 << 16) + 3},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.version);
      Csi::Placement::PlacementHost host;
      host.key = "host-1";
      host.unreservedCpu = c.cpu;
      host.unreservedMem = c.memBytes;
      host.version = c.version;
      host.maxVm = 12;
      Ref<Lodar::DrmHost> built = f.engine->ConstructOneDrmHost(&host, 4);
      ASSERT_TRUE(built);
      EXPECT_EQ(built->GetId(), 4u);
      EXPECT_EQ(built->_capacity[0], c.wantCpu);
      EXPECT_EQ(built->_cpuMhzPerCore, c.wantPerUnit);
      EXPECT_EQ(built->_capacity[1], c.wantMem);
      EXPECT_EQ(built->_version, c.wantVersion);
      EXPECT_EQ(built->_vmLimit, 12);
      EXPECT_EQ(built->_vcpuLimit, 0);
      EXPECT_EQ(built->_attr5, 60);
   }
   EXPECT_FALSE(f.engine->ConstructOneDrmHost(nullptr, 0));
}

TEST(LocalEngineSnapshot, VmIdsFollowTheRunningVmsAndPickTheirFirstHostById) {
   LocalEngineFixture f("host host-a\nhost host-b\nhost host-c\n"
                        "vm vm-1 host=host-a power=on\nvm vm-2 host=host-a power=on\n"
                        "vm vm-3 host=host-b power=on\nvm vm-off host=host-b power=off\n"
                        "vm vm-new host=host-c power=off\n");
   Ref<Lodar::DrmSpi> spi = f.engine->CreateAlgorithmContext();
   uint64_t next = 2000000;
   LocalDrmWrapperPlacementEngine::HostIndex hosts;
   ASSERT_TRUE(f.engine->ConstructClusterSnapshot(*spi, next, hosts));
   EXPECT_EQ(next, 2000003u);
   EXPECT_EQ(spi->_domain->GetVmByKey("vm-off"), nullptr);
   EXPECT_TRUE(f.log.Contains("Retrieved 1 powered-on Vms for Host host-b"));
   // A running VM is modelled at 16 MB on its own host.
   const Lodar::DrmVm* running = spi->_domain->GetVmByKey("vm-3");
   ASSERT_NE(running, nullptr);
   EXPECT_EQ(running->_memSizeMb, 16);
   EXPECT_EQ(running->_hostId, hosts.at("host-b")->GetId());

   // 2000000 mod 3 is the third host in the index's order, the next id the first.
   std::vector<uint64_t> order;
   for (const auto& [key, host] : hosts) {
      order.push_back(host->GetId());
   }
   Csi::Placement::PlacementVm vm;
   f.inventory.FindVm("vm-new", vm);
   Ref<Lodar::DrmVm> first =
       f.engine->ConstructOneDrmVm(LocalDrmWrapperPlacementEngine::kToPlace, vm, nullptr, 2000000,
                                   hosts, {"host-a"}, 1000000, false);
   Ref<Lodar::DrmVm> second = f.engine->ConstructOneDrmVm(
       LocalDrmWrapperPlacementEngine::kToPlace, vm, nullptr, 2000001, hosts, {}, 1000000, false);
   EXPECT_EQ(first->_registeredHostId, order[2]);
   EXPECT_EQ(second->_registeredHostId, order[0]);
   EXPECT_EQ(first->_hostId, Lodar::kDrmNoId);
   EXPECT_EQ(first->_compatibleHosts, (Lodar::DrmIdSet{hosts.at("host-a")->GetId()}));
   EXPECT_TRUE(second->_compatibleHosts.empty());
}

TEST(LocalEngineSnapshot, VnicReservationsFollowTheVmsHost) {
   LocalEngineFixture f("host host-a\nvm vm-run host=host-a power=on\nvm vm-new power=off\n"
                        "vm vm-lost power=on\n");
   auto vnics = std::make_shared<std::map<std::string, Csi::Placement::PlacementVm::Vnic>>();
   (*vnics)["4000"] = {"net-7", 100, 1};
   (*vnics)["4001"] = {"dvs-1", 50, 0};
   (*vnics)["4002"] = {"dvs-1", 0, 0};
   for (const char* vm : {"vm-run", "vm-new", "vm-lost"}) {
      f.inventory.Vm(vm).vnics = vnics;
   }
   Ref<Lodar::DrmSpi> spi = f.engine->CreateAlgorithmContext();
   uint64_t next = 2000000;
   LocalDrmWrapperPlacementEngine::HostIndex hosts;
   ASSERT_TRUE(f.engine->ConstructClusterSnapshot(*spi, next, hosts));
   const Lodar::DrmVm* running = spi->_domain->GetVmByKey("vm-run");
   ASSERT_NE(running, nullptr);
   ASSERT_TRUE(running->_netVm);
   EXPECT_EQ(running->_netVm->_name, "id-vm-run");
   ASSERT_EQ(running->_netVm->_vnics.size(), 2u);
   // Largest reservation first: the opaque network's, under "Ploxa" and its id.
   EXPECT_EQ(running->_netVm->_vnics[0]->_switchUuid, "Ploxa");
   EXPECT_EQ(running->_netVm->_vnics[0]->_resource._pnicListKey, "net-7");
   EXPECT_EQ(running->_netVm->_vnics[1]->_switchUuid, "dvs-1");

   Csi::Placement::PlacementVm toPlace;
   f.inventory.FindVm("vm-new", toPlace);
   Ref<Lodar::DrmVm> built = f.engine->ConstructOneDrmVm(
       LocalDrmWrapperPlacementEngine::kToPlace, toPlace, nullptr, next, hosts, {}, 1000000, false);
   ASSERT_TRUE(built->_netVm);
   EXPECT_EQ(built->_netVm->_name, "notValid");
   Csi::Placement::PlacementVm lost;
   f.inventory.FindVm("vm-lost", lost);
   built =
       f.engine->ConstructOneDrmVm(LocalDrmWrapperPlacementEngine::kPoweredOnOnHost, lost,
                                   &f.inventory.Host("host-a"), next, hosts, {}, 1000000, false);
   EXPECT_FALSE(built->_netVm);
   EXPECT_TRUE(f.log.Contains("Vm vm-lost is on host host-a but master does not know the moId"));
}

TEST(LocalEngineSnapshot, PendingPlacementsOverTheHostsBudgetAreLeftOut) {
   LocalEngineFixture f("host host-1 cpu=1000\nhost host-2\n"
                        "vm vm-p1 host=host-9 power=off cpu=600\n"
                        "vm vm-p2 host=host-9 power=off cpu=600\n");
   Csi::Placement::RecordRepository& repository = *f.state->repository;
   for (const char* vm : {"vm-p1", "vm-p2"}) {
      repository.AddVm(Csi::Placement::kVmFailover, vm);
      repository.AddExecutionRecord(vm, "host-1", "VmFailover");
   }
   Ref<Lodar::DrmSpi> spi = f.engine->CreateAlgorithmContext();
   uint64_t next = 2000000;
   LocalDrmWrapperPlacementEngine::HostIndex hosts;
   ASSERT_TRUE(f.engine->ConstructClusterSnapshot(*spi, next, hosts));
   const Lodar::DrmVm* first = spi->_domain->GetVmByKey("vm-p1");
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(first->_hostId, hosts.at("host-1")->GetId());
   EXPECT_EQ(first->_alloc._cpu.reservation, 600);
   EXPECT_EQ(spi->_domain->GetVmByKey("vm-p2"), nullptr);
   EXPECT_TRUE(f.log.Contains("Effective available Cpu for host host-1 is -200"));
   EXPECT_EQ(next, 2000001u);
}

// The VMs by key are indexed only once such an item comes: a running VM stays the one record.
TEST(LocalEngineSnapshot, PendingPlacementOfARunningVmIsSkipped) {
   LocalEngineFixture f("host host-1\nvm vm-r host=host-1 power=on\n");
   Csi::Placement::RecordRepository& repository = *f.state->repository;
   repository.AddVm(Csi::Placement::kVmFailover, "vm-r");
   repository.AddExecutionRecord("vm-r", "host-1", "VmFailover");
   Ref<Lodar::DrmSpi> spi = f.engine->CreateAlgorithmContext();
   uint64_t next = 2000000;
   LocalDrmWrapperPlacementEngine::HostIndex hosts;
   ASSERT_TRUE(f.engine->ConstructClusterSnapshot(*spi, next, hosts));
   EXPECT_EQ(spi->_domain->_vms.size(), 1u);
   EXPECT_EQ(next, 2000001u);
   EXPECT_TRUE(f.log.Contains("pending placement of Vm vm-r that is in the snapshot, skip"));
}

TEST(LocalEngineSnapshot, TheRecommendationIndexesHostsByFirstUse) {
   LocalEngineFixture f("host host-a\nhost host-b\n"
                        "vm vm-1 host=host-a power=on\nvm vm-2 host=host-a power=on\n"
                        "vm vm-3 host=host-a power=on\n");
   Ref<Lodar::DrmSpi> spi = f.engine->CreateAlgorithmContext();
   uint64_t next = 2000000;
   LocalDrmWrapperPlacementEngine::HostIndex hosts;
   ASSERT_TRUE(f.engine->ConstructClusterSnapshot(*spi, next, hosts));
   Ref<Lodar::DrmRecommendation> rec(new Lodar::DrmRecommendation(0, 0));
   const std::pair<const char*, const char*> kPlaced[] = {
       {"vm-1", "host-a"}, {"vm-2", "host-b"}, {"vm-3", "host-a"}};
   for (const auto& [vm, host] : kPlaced) {
      Ref<Lodar::DrmActionInitPlace> action(new Lodar::DrmActionInitPlace(true));
      action->_vmId = spi->_domain->GetVmByKey(vm)->GetId();
      action->_hostId = hosts.at(host)->GetId();
      rec->_actions.push_back(action);
   }
   const LocalDrmWrapperPlacementEngine::VmTypes types{
       {"vm-1", "VmFailover"}, {"vm-2", "VmFailover"}, {"vm-3", "VmReservation"}};
   Ref<Csi::SimpleHostRecommendation> built =
       f.engine->BuildSimpleHostRecommendation(*spi, {rec}, types);
   EXPECT_EQ(built->GetHostIndex()->GetElements(), (std::vector<std::string>{"host-a", "host-b"}));
   EXPECT_EQ(built->GetRecommendedHosts()->GetElements(), (std::vector<int32_t>{0, 1, 0}));
   EXPECT_EQ(built->GetVms()->GetElements(), (std::vector<std::string>{"vm-1", "vm-2", "vm-3"}));
   EXPECT_EQ(built->GetTypes()->GetElements(),
             (std::vector<std::string>{"VmFailover", "VmFailover", "VmReservation"}));
}

} // namespace
