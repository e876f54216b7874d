// Whole-model reads: the hosts with the VMs they run, and the compatibility sets the masks and
// the hosts' storage health give.
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "gen/csi/AgentVmInfo.h"
#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/VmCompatibility.h"
#include "ostra/Registration.h"
#include "qor/common/test/StringConfig.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::InventoryManager;
using Csi::Inventory::InventoryManagerImpl;
using Csi::Inventory::kLocalHostId;
using Pelion::Ref;
using Strings = std::vector<std::string>;

// The VM ids below are paths under one of these two. That prefix decides which datastore's
// accessible hosts a VM is judged by.
const std::string kDsA = "/orfs/volumes/ds-a";
const std::string kDsB = "/orfs/volumes/ds-b";

// Runs the manager on a model the tests fill by hand, with a recording cluster manager in the
// global holder. The host under test has two names: kLocalHostId in the model and "host-1" in the
// cluster.
class SnapshotsTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      manager = InventoryTest::MakeManager(agent);
      cluster = new InventoryTest::RecordingClusterManager();
      cluster->hostId = "host-1";
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      // MakeManager already leaves a local host in the model. It is marked live here, with state
      // 0, because the health checks below judge live hosts only.
      QorLocker hold(manager->GetLock());
      manager->FindHostLocked(kLocalHostId)->state = 0;
   }
   // The holder is global and the cluster manager belongs to this fixture, so the pointer is
   // cleared before the fixture's members are destroyed.
   void TearDown() override { Csi::Cluster::ClusterManagerHolder() = nullptr; }

   // In these tests state 0 is a live host and state 2 a dead one, whose storage is not judged.
   void AddHost(const std::string& id, int32_t state) {
      QorLocker hold(manager->GetLock());
      Ref<Csi::Inventory::Host> host(new Csi::Inventory::Host(id));
      host->state = state;
      manager->AddHostLocked(host);
   }
   // hostId is the host the datastore is mounted on, while accessible is the set the health checks
   // look at. The two are independent: a datastore may be mounted on the local host and still list
   // only "host-2".
   void AddDatastore(const std::string& path, const std::string& hostId,
                     std::unordered_set<std::string> accessible) {
      Ref<Csi::Inventory::Datastore> datastore = InventoryTest::Datastore(path, path + "-id");
      datastore->accessibleHosts = std::move(accessible);
      InventoryTest::Mount(*manager, hostId, {datastore});
   }
   // Returns the stored record so a test can set its fields; "" hosts it nowhere.
   Csi::Inventory::Vm& AddVm(const std::string& id, const std::string& hostId) {
      QorLocker hold(manager->GetLock());
      Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm(id));
      manager->AddVmLocked(vm, hostId, hostId.empty() ? "" : "mo-" + id);
      // Looked up again by id rather than handing back vm, so the reference is to whatever record
      // the model holds, and a test's later writes land there.
      return *manager->FindVmLocked(id);
   }
   // Host index -> name and VM id -> index, with one restart and one Lumo mask per VM.
   void SendCompat(const std::map<int32_t, std::string>& hostNames,
                   const std::map<std::string, std::pair<int32_t, std::vector<uint8_t>>>& vms) {
      Ref<Csi::HostVmDictionary> dictionary(new Csi::HostVmDictionary());
      Ref<Ostra::DataArray<Csi::DictionaryEntry>> hosts(
          new Ostra::DataArray<Csi::DictionaryEntry>());
      for (const auto& [index, name] : hostNames) {
         hosts->Append(Entry(index, name).Get());
      }
      dictionary->SetHosts(hosts.Get());
      Ref<Ostra::DataArray<Csi::DictionaryEntry>> vmEntries(
          new Ostra::DataArray<Csi::DictionaryEntry>());
      Ref<Ostra::DataArray<Csi::VmCompatibility>> masks(
          new Ostra::DataArray<Csi::VmCompatibility>());
      for (const auto& [id, entry] : vms) {
         vmEntries->Append(Entry(entry.first, id).Get());
         // A VM with an empty mask still gets its dictionary entry but no compatibility record.
         // That makes the case of a VM that has an index and yet no mask.
         if (!entry.second.empty()) {
            Ref<Csi::VmCompatibility> mask(new Csi::VmCompatibility());
            mask->SetIndex(entry.first);
            mask->SetCompatMask(entry.second);
            masks->Append(mask.Get());
         }
      }
      dictionary->SetVms(vmEntries.Get());
      Ref<Csi::VmCompatMatrix> matrix(new Csi::VmCompatMatrix());
      // Both matrices get the same masks, so when a test sees different restart and Lumo lists,
      // the difference comes from how the VM's health is judged. Bit i of a mask stands for the
      // host with index i: 0x07 is hosts 0, 1 and 2.
      matrix->SetRestartCompat(masks.Get());
      matrix->SetLumoCompat(masks.Get());
      manager->ProcessVmCompatMatrixChange(matrix, nullptr, nullptr,
                                           new VmMetadataUtils::QuickDictionary(*dictionary), true);
   }
   static Ref<Csi::DictionaryEntry> Entry(int32_t index, const std::string& name) {
      Ref<Csi::DictionaryEntry> entry(new Csi::DictionaryEntry());
      entry->SetIndex(index);
      entry->SetName(name);
      return entry;
   }
   // Sorted, since the order of the VMs in a snapshot is not something the tests rely on.
   static Strings Ids(const InventoryManager::VmList& vms) {
      Strings ids;
      for (const auto& vm : vms) {
         ids.push_back(vm->id);
      }
      std::sort(ids.begin(), ids.end());
      return ids;
   }

   QorTest::StringConfig config{""};
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   Ref<InventoryTest::RecordingClusterManager> cluster;
   KelTest::DefaultLogCapture log;
};

// Five kinds of VM separate the rules. On the local host, power state 0 is listed, 1 is not, and
// one never reported is not. A VM with connectionState 1 that was last seen running is listed with
// a warning. A VM on no host appears in no list, and one on another host is listed although it has
// no local power state.
TEST_F(SnapshotsTest, TheLocalHostGivesOnlyItsRunningVmsAndADisconnectedOneWithAWarning) {
   AddHost("host-2", 0);
   AddHost("host-3", 2);
   AddVm(kDsA + "/on.tpx", kLocalHostId).localPowerState = 0;
   AddVm(kDsA + "/off.tpx", kLocalHostId).localPowerState = 1;
   AddVm(kDsA + "/unreported.tpx", kLocalHostId);
   Csi::Inventory::Vm& lost = AddVm(kDsA + "/lost.tpx", kLocalHostId);
   lost.localPowerState = 0;
   lost.connectionState = 1;
   // Other hosts' VMs come as the model has them.
   AddVm(kDsB + "/remote.tpx", "host-2");
   AddVm(kDsB + "/nowhere.tpx", "");
   // Agent VMs reach the model by another way, through the cluster configuration, and come back in
   // a map of their own from config path to host id.
   Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
   auto* agents = new Ostra::DataArray<Csi::AgentVmInfo>();
   auto* agentVm = new Csi::AgentVmInfo();
   agentVm->SetVmCfgFilePath(kDsB + "/agent.tpx");
   agentVm->SetHostId("host-2");
   agents->Append(agentVm);
   config->SetAgentVmList(agents);
   manager->UpdateAgentVms(config.Get());

   // The three maps start with an entry that must vanish: the call replaces what it is given and
   // does not add to it.
   InventoryManager::HostMap hosts{{"stale", nullptr}};
   InventoryManager::HostVmMap hostVms{{"stale", {}}};
   InventoryManager::AgentVmMap agentVms{{"stale", ""}};
   manager->GetHostsAndVms(hosts, hostVms, agentVms);
   ASSERT_EQ(hosts.size(), 3u);
   EXPECT_EQ(hosts.at("host-3")->state, 2);
   EXPECT_EQ(hostVms.size(), 2u) << "host-3 lists no VMs; the stale entries are gone";
   EXPECT_EQ(Ids(hostVms.at(kLocalHostId)), (Strings{kDsA + "/lost.tpx", kDsA + "/on.tpx"}));
   EXPECT_EQ(Ids(hostVms.at("host-2")), (Strings{kDsB + "/remote.tpx"}));
   EXPECT_EQ(agentVms, (InventoryManager::AgentVmMap{{kDsB + "/agent.tpx", "host-2"}}));
   EXPECT_EQ(log.Count("[InventoryManagerImpl::GetHostsAndVms] Including invalid powered on vm: " +
                       kDsA + "/lost.tpx"),
             1);

   // Copies: what the caller changes stays out of the model.
   hosts.at("host-2")->state = 4;
   // The change is made through the returned objects, then the model is read again. Its state must
   // still be 0 and its memRes 0, or a caller could alter the inventory without holding the lock.
   hostVms.at("host-2")[0]->memRes = 77;
   Ref<Csi::Inventory::Host> host;
   manager->GetHost("host-2", host);
   EXPECT_EQ(host->state, 0);
   Ref<Csi::Inventory::Vm> vm;
   ASSERT_TRUE(manager->GetVm(kDsB + "/remote.tpx", vm));
   EXPECT_EQ(vm->memRes, 0);
}

// No metadata has been sent, so neither VM has an index to look a mask up by. Each is logged once
// and gets no key at all, which differs from a key with an empty list.
TEST_F(SnapshotsTest, BeforeAnyCompatibilityDataEveryVmIsLeftOutWithAWarning) {
   InventoryManager::CompatSets sets{{"stale", nullptr}};
   manager->ComputeRestartCompatMap({"vm-a", "vm-b"}, sets);
   EXPECT_TRUE(sets.empty());
   EXPECT_EQ(log.Count("isn't in compat dictionary. Return empty compat set."), 2);
}

// A list starts as the hosts named by the VM's mask, and live hosts that cannot reach the VM's
// datastore are then taken out. VMs with equal masks share one list object for as long as nothing
// has to be taken out.
TEST_F(SnapshotsTest, MasksBecomeHostListsSharedUntilHealthGivesAVmItsOwn) {
   const std::string a = kDsA + "/a.tpx", b = kDsA + "/b.tpx", c = kDsB + "/c.tpx";
   const std::string unmasked = kDsA + "/unmasked.tpx";
   AddHost("host-2", 0);
   AddHost("host-3", 2);
   // Both live hosts reach ds-a, so a and b keep every host. Only the local host reaches ds-b,
   // which costs c its "host-2".
   AddDatastore(kDsA, kLocalHostId, {kLocalHostId, "host-2"});
   AddDatastore(kDsB, kLocalHostId, {kLocalHostId});
   AddVm(a, kLocalHostId);
   AddVm(b, kLocalHostId);
   AddVm(c, "");
   // Index 0 is this host under the cluster's name; index 3 has no dictionary entry.
   SendCompat({{0, "host-1"}, {1, "host-2"}, {2, "host-3"}},
              {{a, {0, {0x07}}}, {b, {1, {0x07}}}, {c, {2, {0x07}}}, {unmasked, {3, {}}}});

   InventoryManager::CompatSets sets;
   // Five ids go in and three keys come out. unmasked is in the dictionary without a mask, and
   // unknown.tpx is not in the dictionary at all; both are left out.
   manager->ComputeRestartCompatMap({a, b, c, unmasked, "/orfs/volumes/ds-z/unknown.tpx"}, sets);
   ASSERT_EQ(sets.size(), 3u);
   const Strings all{kLocalHostId, "host-2", "host-3"};
   // The order is that of the mask's bits, and the cluster's name "host-1" at index 0 has been
   // turned into kLocalHostId.
   EXPECT_EQ(*sets.at(a), all);
   EXPECT_EQ(sets.at(a).get(), sets.at(b).get()) << "equal masks, every host healthy";
   // host-2 cannot reach c's datastore; host-3 is dead and so not judged.
   EXPECT_EQ(*sets.at(c), (Strings{kLocalHostId, "host-3"}));
   EXPECT_EQ(log.Count("[InventoryManagerImpl::ComputeCompatMap] VM " + unmasked +
                       " isn't in compat map. Return empty compat set."),
             1);
   EXPECT_EQ(log.Count("[InventoryManagerImpl::ComputeCompatMap] 1 hosts excluded due to "
                       "component failures."),
             1);

   // A bit without a host entry gives an empty id, which no host of the model answers to.
   SendCompat({{1, "host-2"}, {2, "host-3"}}, {{a, {0, {0x0F}}}});
   // Cleared after the new masks are sent, so the checks below see only the lines of the one
   // computation for a.
   log.Clear();
   manager->ComputeRestartCompatMap({a}, sets);
   EXPECT_EQ(*sets.at(a), (Strings{"host-2", "host-3"}));
   EXPECT_TRUE(log.Contains("Host () doesn't exist. Return false."));
   EXPECT_TRUE(log.Contains("Compat list for " + a + ": , host-2, host-3."))
       << "the separator follows the list's first host even when it was left out";
   // 0x0F sets bits 0 to 3, while this dictionary names only 1 and 2. Bits 0 and 3 each give an
   // empty id and are dropped, which makes the 2.
   EXPECT_TRUE(log.Contains("2 hosts excluded due to component failures."));
}

// The same VMs and masks go through both computations. A restart judges the primary by its own
// datastore ds-a, which both hosts reach. A Lumo move judges it by the secondary's datastore ds-b,
// which only the local host reaches, so "host-2" falls out.
TEST_F(SnapshotsTest, ALiveMoveOfAnFtPrimaryIsJudgedByItsSecondary) {
   const std::string primary = kDsA + "/pri.tpx", secondary = kDsB + "/sec.tpx";
   const std::string unpaired = kDsA + "/unpaired.tpx", unset = kDsA + "/unset.tpx";
   AddHost("host-2", 0);
   AddDatastore(kDsA, kLocalHostId, {kLocalHostId, "host-2"});
   AddDatastore(kDsB, kLocalHostId, {kLocalHostId});
   Csi::Inventory::Vm& pri = AddVm(primary, kLocalHostId);
   pri.vmType = Csi::Inventory::kFtPrimary;
   pri.isCptFt = Csi::kFlagTrue;
   pri.ftPairCfg = secondary;
   AddVm(secondary, "");
   Csi::Inventory::Vm& lone = AddVm(unpaired, kLocalHostId);
   lone.vmType = Csi::Inventory::kFtPrimary;
   lone.isCptFt = Csi::kFlagTrue;
   // isCptFt is left untouched here and a pair is given. That separates the case of a missing flag
   // from unpaired, which has the flag but no pair.
   Csi::Inventory::Vm& unknown = AddVm(unset, kLocalHostId);
   unknown.vmType = Csi::Inventory::kFtPrimary;
   unknown.ftPairCfg = secondary;
   // 0x03 allows hosts 0 and 1 to all three VMs, so whatever the lists lack was removed by the
   // health check. The secondary needs no entry of its own: only its id is used, to find its
   // datastore.
   SendCompat({{0, "host-1"}, {1, "host-2"}},
              {{primary, {0, {0x03}}}, {unpaired, {1, {0x03}}}, {unset, {2, {0x03}}}});

   InventoryManager::CompatSets restart, lumo;
   manager->ComputeRestartCompatMap({primary, unpaired, unset}, restart);
   manager->ComputeLumoCompatMap({primary, unpaired, unset}, lumo);
   const Strings both{kLocalHostId, "host-2"};
   EXPECT_EQ(*restart.at(primary), both);
   EXPECT_EQ(*restart.at(unpaired), both);
   EXPECT_EQ(*lumo.at(primary), (Strings{kLocalHostId}));
   // Judged with the empty id: no live host is healthy for a VM the model lacks.
   EXPECT_TRUE(lumo.at(unpaired)->empty());
   // An FT primary without a pair still gets a key, with an empty list, since a mask was found for
   // it.
   EXPECT_TRUE(log.Contains("SMP-FT primary VM " + unpaired + " has no ftPairConfig."));
   // An unset flag counts as set.
   EXPECT_EQ(*lumo.at(unset), (Strings{kLocalHostId}));
   EXPECT_EQ(log.Count("FT VM " + unset + " does not have IsCptFt optional boolean set."), 1);
}

TEST_F(SnapshotsTest, TheWholeLocalStateLeavesOutDisconnectedVmsItCannotVouchFor) {
   AddDatastore(kDsA, kLocalHostId, {kLocalHostId});
   AddDatastore(kDsB, kLocalHostId, {"host-2"});
   AddVm(kDsA + "/connected-off.tpx", kLocalHostId).localPowerState = 1;
   // Makes a local VM with connectionState 2. The CPU count is set only on request, so that numCpu
   // can be left without a value.
   const auto disconnected = [this](const std::string& id, int32_t power, bool knowsCpus) {
      Csi::Inventory::Vm& vm = AddVm(id, kLocalHostId);
      vm.connectionState = 2;
      vm.localPowerState = power;
      if (knowsCpus) {
         vm.numCpu = 2u;
      }
   };
   disconnected(kDsA + "/on.tpx", 0, true);
   disconnected(kDsA + "/on-no-cpus.tpx", 0, false);
   disconnected(kDsA + "/off.tpx", 1, true);
   using Csi::Notifications::DsStateChange;
   using Csi::Notifications::VmStateChange;
   // Both recorders are made before the cluster change, since the whole state is announced during
   // that call and nothing repeats it.
   Ref<InventoryTest::Recorder<VmStateChange>> vms(new InventoryTest::Recorder<VmStateChange>(
       [](const VmStateChange& change) { return change.id; }));
   Ref<InventoryTest::Recorder<DsStateChange>> datastores(
       new InventoryTest::Recorder<DsStateChange>([](const DsStateChange& change) {
          return change.path + (change.accessible == Csi::kFlagTrue ? " accessible" : " not");
       }));

   // This one call makes the manager announce its VMs and its datastores. The order within each is
   // not fixed, hence the sorting. ds-b is announced too, as not accessible, because its set names
   // only "host-2".
   manager->ProcessClusterChange(1);
   Strings seenVms = vms->Seen();
   std::sort(seenVms.begin(), seenVms.end());
   EXPECT_EQ(seenVms, (Strings{kDsA + "/connected-off.tpx", kDsA + "/on.tpx"}));
   Strings seenDatastores = datastores->Seen();
   std::sort(seenDatastores.begin(), seenDatastores.end());
   EXPECT_EQ(seenDatastores, (Strings{kDsA + " accessible", kDsB + " not"}));
   const std::string skip = "[InventoryManagerImpl::GetAllState] skipping VM ";
   EXPECT_TRUE(log.Contains(skip + kDsA +
                            "/on-no-cpus.tpx since it is invalid and the cached numCpu property "
                            "is invalid"));
   EXPECT_TRUE(log.Contains(skip + kDsA + "/off.tpx since it is invalid and is not powered on"));
   // The recorders stop listening before the test ends, so none is still registered when the next
   // test builds its manager.
   vms->Leave();
   datastores->Leave();
}

} // namespace
