// Placement's reads of a real inventory: its hosts and VMs as placement records, and its
// compatibility sets, Kessa, FT and agent answers.
#include "qor/csi/kel/placement/InventoryPlacementSource.h"

#include "gen/csi/AgentVmInfo.h"
#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/VmCompatibility.h"
#include "ostra/Registration.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Csi::Placement::InventoryPlacementSource;
using Csi::Placement::PlacementHost;
using Csi::Placement::PlacementVm;
using Pelion::Ref;
using Strings = std::vector<std::string>;

const std::string kDs = "/orfs/volumes/ds-a";
const std::string kKessaDs = "/orfs/volumes/kessa";

// The tests fill a real inventory manager, backed by a fake agent, and read it back through the
// source under test. AddHost and AddVm hold the manager's lock just for the insert and the lookup,
// then hand out a reference through which the test sets further fields.
class InventoryPlacementSourceTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      manager = InventoryTest::MakeManager(agent);
      source = std::make_unique<InventoryPlacementSource>(manager);
      QorLocker hold(manager->GetLock());
      manager->FindHostLocked(kLocalHostId)->state = 0;
   }
   Csi::Inventory::Host& AddHost(const std::string& id) {
      QorLocker hold(manager->GetLock());
      manager->AddHostLocked(new Csi::Inventory::Host(id));
      return *manager->FindHostLocked(id);
   }
   Csi::Inventory::Vm& AddVm(const std::string& id, const std::string& hostId) {
      QorLocker hold(manager->GetLock());
      // The third argument is the VM's id on that host, built from the host's name: a VM on host-2
      // gets "mo-host-2", which the first test expects back in perHostIds.
      manager->AddVmLocked(new Csi::Inventory::Vm(id), hostId, "mo-" + hostId);
      return *manager->FindVmLocked(id);
   }

   // Members are destroyed in reverse order, so the source goes first, while the agent and the
   // configuration still exist.
   QorTest::StringConfig config{""};
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   std::unique_ptr<InventoryPlacementSource> source;
};

// One host and one VM carry values chosen for the edges of the conversion: negative, unset, too
// large for 32 bits, and unsorted. The expectations below follow the same order as the
// assignments.
TEST_F(InventoryPlacementSourceTest, HostsAndVmsBecomeTheRecordsTheEngineReads) {
   Csi::Inventory::Host& host = AddHost("host-2");
   host.inMaintenanceMode = false;
   host.unreservedMem = 8ll << 30;
   host.unreservedCpu = -5;
   host.version = "6.7.0";
   host.maxVm = 40;
   // An unset limit has to stay unset in the record; turning it into 0 would read as a host that
   // can take no virtual CPUs.
   host.maxVCpu.Reset();
   // 2^40 does not fit the record's 32-bit field, so the expected value is the largest int32_t,
   // 2147483647, and not the low 32 bits, which are 0.
   host.GlintFreeCapacity = 1ll << 40;
   Ref<Csi::Inventory::ProxySwitchInfo> proxy(new Csi::Inventory::ProxySwitchInfo());
   proxy->dvsUuid = "uuid-1";
   proxy->numPortsAvailable = 12;
   // Given out of order on purpose: these names are expected back sorted, while the opaque
   // network's list below is expected in the order given, vmnic3 before vmnic2.
   proxy->pnics = {"vmnic1", "vmnic0"};
   host.dvsSwitchInfoMap["switch-1"] = proxy;
   host.ploxaNetworkInfoMap["opaque-1"] = {"vmnic3", "vmnic2"};
   Ref<Csi::Inventory::PhysicalNicInfo> pnic(new Csi::Inventory::PhysicalNicInfo());
   // 4294967295 would become -1 if merely cast to int32_t; the record is expected to hold
   // 2147483647.
   pnic->availableBandwidth = 0xFFFFFFFFu;
   pnic->vnics = {"vm-9.4000"};
   host.physicalNicInfoMap["vmnic0"] = pnic;

   Csi::Inventory::Vm& vm = AddVm(kDs + "/pri.tpx", "host-2");
   vm.powerState = 0;
   vm.vmType = Csi::Inventory::kFtPrimary;
   vm.ftState = 5;
   vm.ftPairCfg = kDs + "/sec.tpx";
   vm.guestHB = 1;
   vm.cpuRes = 500;
   vm.memRes = 2048;
   vm.overhead = 64ll << 20;
   vm.GlintCacheReservation = 16;
   vm.numCpu = 4u;
   vm.isCptFt = Csi::kFlagTrue;
   // The inventory keys these by number and the record by text, so 4000 is looked up as "4000"
   // below. The switch kind is translated too: kSwitchDvs is expected as 0 and kSwitchPloxa as 1.
   auto vnics = std::make_shared<Csi::Inventory::VnicResInfoMap>();
   (*vnics)[4000] = new Csi::Inventory::VnicReservation("uuid-1", 100, Csi::Inventory::kSwitchDvs);
   (*vnics)[4001] =
       new Csi::Inventory::VnicReservation("opaque-1", 50, Csi::Inventory::kSwitchPloxa);
   vm.vnicResInfo = vnics;
   // The local host lists only what runs on it.
   AddVm(kDs + "/local-off.tpx", kLocalHostId).localPowerState = 1;

   std::map<std::string, PlacementHost> hosts;
   std::map<std::string, std::vector<PlacementVm>> vmsByHost;
   // The stale entry shows that the call empties its output: no agent VM is configured here, so
   // the map has to come back empty.
   std::map<std::string, std::string> agentVms{{"stale", ""}};
   source->GetHostsAndVms(hosts, vmsByHost, agentVms);
   // The two are host-2 and the local host that SetUp found already in the inventory.
   ASSERT_EQ(hosts.size(), 2u);
   const PlacementHost& got = hosts.at("host-2");
   EXPECT_EQ(got.key, "host-2");
   EXPECT_FALSE(got.inMaintenanceMode);
   EXPECT_EQ(got.unreservedMem, 8ull << 30);
   EXPECT_EQ(got.unreservedCpu, 0u) << "a negative capacity is none";
   EXPECT_EQ(got.version, "6.7.0");
   EXPECT_EQ(*got.maxVm, 40);
   EXPECT_FALSE(got.maxVCpu.IsSet());
   EXPECT_EQ(got.glintFreeCapacity, std::numeric_limits<int32_t>::max());
   const PlacementHost::SwitchInfo& proxyGot = got.dvsSwitchInfoMap.at("switch-1");
   EXPECT_EQ(proxyGot.uuid, "uuid-1");
   EXPECT_EQ(proxyGot.availablePorts, 12);
   EXPECT_EQ(proxyGot.pnics, (Strings{"vmnic0", "vmnic1"}));
   EXPECT_EQ(got.ploxaNetworkInfoMap.at("opaque-1"), (Strings{"vmnic3", "vmnic2"}));
   EXPECT_EQ(got.physicalNicInfoMap.at("vmnic0").capacity, std::numeric_limits<int32_t>::max());
   EXPECT_EQ(got.physicalNicInfoMap.at("vmnic0").vnics, (Strings{"vm-9.4000"}));

   // at() throws on an absent key, so this also proves that a host with nothing to list still gets
   // an entry. The VM added to the local host is left out because it is not running.
   EXPECT_TRUE(vmsByHost.at(kLocalHostId).empty());
   ASSERT_EQ(vmsByHost.at("host-2").size(), 1u);
   const PlacementVm& placed = vmsByHost.at("host-2")[0];
   EXPECT_EQ(placed.key, kDs + "/pri.tpx");
   // The inventory's raw numbers become the record's own constants: power state 0 is expected as
   // powered on and FT state 5 as running.
   EXPECT_EQ(placed.powerState, PlacementVm::kPoweredOn);
   EXPECT_EQ(placed.ftRole, PlacementVm::kFtPrimary);
   EXPECT_EQ(placed.ftState, PlacementVm::kFtRunning);
   EXPECT_EQ(*placed.ftPartnerKey, kDs + "/sec.tpx");
   EXPECT_EQ(*placed.guestHeartbeat, 1);
   // The test set the guest heartbeat and not this one, so it has to read as unset rather than as
   // a heartbeat of 0.
   EXPECT_FALSE(placed.appHeartbeat.IsSet());
   // The two fields answer different questions: perHostIds says under which id a host knows the
   // VM, runningHosts where it is powered on. For the VM that is off, looked up below, the second
   // is empty.
   EXPECT_EQ(placed.perHostIds, (std::map<std::string, std::string>{{"host-2", "mo-host-2"}}));
   EXPECT_EQ(placed.runningHosts, (std::set<std::string>{"host-2"}));
   EXPECT_EQ(placed.cpuReservation, 500);
   EXPECT_EQ(placed.memReservation, 2048);
   EXPECT_EQ(placed.memOverhead, 64ll << 20);
   EXPECT_EQ(placed.glintReservation, 16);
   EXPECT_EQ(*placed.numVcpus, 4);
   EXPECT_EQ(placed.cptFt, PlacementVm::kYes);
   ASSERT_TRUE(placed.vnics);
   EXPECT_EQ(placed.vnics->at("4000").network, "uuid-1");
   EXPECT_EQ(placed.vnics->at("4000").kind, 0);
   EXPECT_EQ(placed.vnics->at("4001").reservation, 50);
   EXPECT_EQ(placed.vnics->at("4001").kind, 1) << "an opaque network";
   EXPECT_TRUE(agentVms.empty());

   PlacementVm found;
   // Lookup by key still finds the VM that the per-host list omitted. Its fields were never filled
   // in, so they show the defaults: FT kind unknown, CPU count unset, no network cards.
   ASSERT_TRUE(source->FindVm(kDs + "/local-off.tpx", found));
   EXPECT_EQ(found.cptFt, PlacementVm::kUnknown);
   EXPECT_FALSE(found.numVcpus.IsSet());
   EXPECT_TRUE(found.runningHosts.empty()) << "not powered on";
   EXPECT_FALSE(found.vnics);
   EXPECT_FALSE(source->FindVm(kDs + "/missing.tpx", found));
   EXPECT_EQ(source->GetLocalHostId(), kLocalHostId);
}

TEST_F(InventoryPlacementSourceTest, CompatibilityKessaFtAndAgentAnswersComeFromTheInventory) {
   // This state is what IsAnyHostPartitioned is expected to pick up further down; SetUp gave the
   // local host state 0.
   AddHost("host-2").state = 3;
   Ref<Csi::Inventory::Datastore> kessa = InventoryTest::Datastore(kKessaDs, "ds-k");
   kessa->type = Csi::Inventory::Kessa;
   // The datastore has to be known to the manager for GetKessaVms to judge a VM by the type of the
   // volume its path lies on.
   InventoryTest::Mount(*manager, kLocalHostId, {kessa});
   const std::string onKessa = kKessaDs + "/k.tpx", ft = kDs + "/ft.tpx";
   AddVm(onKessa, kLocalHostId);
   AddVm(ft, kLocalHostId).vmType = Csi::Inventory::kFtSecondary;

   // Index 0: host-2; index 1: a host the dictionary does not name.
   Csi::HostVmDictionary dictionary;
   Ref<Ostra::DataArray<Csi::DictionaryEntry>> hosts(new Ostra::DataArray<Csi::DictionaryEntry>());
   Ref<Csi::DictionaryEntry> host(new Csi::DictionaryEntry());
   // Masks refer to hosts and VMs by dictionary index, not by name. Index 0 is host-2 in the host
   // list and the FT VM in the VM list.
   host->SetIndex(0);
   host->SetName("host-2");
   hosts->Append(host.Get());
   dictionary.SetHosts(hosts.Get());
   Ref<Ostra::DataArray<Csi::DictionaryEntry>> vms(new Ostra::DataArray<Csi::DictionaryEntry>());
   Ref<Csi::DictionaryEntry> vmEntry(new Csi::DictionaryEntry());
   vmEntry->SetIndex(0);
   vmEntry->SetName(ft);
   vms->Append(vmEntry.Get());
   dictionary.SetVms(vms.Get());
   Ref<Csi::VmCompatMatrix> matrix(new Csi::VmCompatMatrix());
   Ref<Ostra::DataArray<Csi::VmCompatibility>> restart(
       new Ostra::DataArray<Csi::VmCompatibility>());
   Ref<Csi::VmCompatibility> mask(new Csi::VmCompatibility());
   mask->SetIndex(0);
   // Bit 0 stands for host index 0, so the mask with VM index 0 reads as: the FT VM may restart on
   // host-2.
   mask->SetCompatMask({0x01});
   restart->Append(mask.Get());
   // The matrix gets a restart list and nothing else, which is why the query with false below
   // finds no mask.
   matrix->SetRestartCompat(restart.Get());
   manager->ProcessVmCompatMatrixChange(matrix, nullptr, nullptr,
                                        new VmMetadataUtils::QuickDictionary(dictionary), true);

   std::map<std::string, std::vector<std::string>> compat{{"stale", {}}};
   source->ComputeCompatMap({ft, onKessa}, true, compat);
   // The VM without a mask is absent from the result instead of being mapped to an empty list, and
   // the stale entry is gone.
   EXPECT_EQ(compat, (std::map<std::string, std::vector<std::string>>{{ft, {"host-2"}}}));
   // The map still holds the previous answer on entry, so an empty result also proves that each
   // call starts afresh.
   source->ComputeCompatMap({ft}, false, compat);
   EXPECT_TRUE(compat.empty()) << "no Lumo mask";

   std::set<std::string> kessaVms, ftVms;
   // The third path lies on a volume that the inventory does not know; it has to be passed over
   // without disturbing the other answers.
   source->GetKessaVms({onKessa, ft, "/orfs/volumes/unknown/x.tpx"}, kessaVms);
   EXPECT_EQ(kessaVms, (std::set<std::string>{onKessa}));
   source->GetFtVms({onKessa, ft}, ftVms);
   EXPECT_EQ(ftVms, (std::set<std::string>{ft}));
   EXPECT_TRUE(source->IsAnyHostPartitioned());

   Ref<Csi::ConfigInfoEx> cluster(new Csi::ConfigInfoEx());
   auto* agents = new Ostra::DataArray<Csi::AgentVmInfo>();
   auto* agentVm = new Csi::AgentVmInfo();
   agentVm->SetVmCfgFilePath(kDs + "/agent.tpx");
   agentVm->SetHostId("host-2");
   agents->Append(agentVm);
   cluster->SetAgentVmList(agents);
   cluster->SetNumRequiredAgentVms(2);
   manager->UpdateAgentVms(cluster.Get());
   // This VM was never added to the inventory, so the answer can come only from the configured
   // agent list.
   EXPECT_TRUE(source->IsAgentVm(kDs + "/agent.tpx"));
   EXPECT_FALSE(source->IsAgentVm(ft));
   EXPECT_EQ(source->GetRequiredAgentVmCount(), 2);
   std::map<std::string, PlacementHost> hostInfo;
   std::map<std::string, std::vector<PlacementVm>> vmsByHost;
   std::map<std::string, std::string> agentVms;
   source->GetHostsAndVms(hostInfo, vmsByHost, agentVms);
   // The agent VM maps to its configured host, in the same output that the first test expects to
   // be empty when none is configured.
   EXPECT_EQ(agentVms, (std::map<std::string, std::string>{{kDs + "/agent.tpx", "host-2"}}));
}

} // namespace
