// What the inventory's start registers for the cluster's datastore records, against the
// stand-in host agent: a Kessa datastore's records kept in the host agent's metadata store,
// and the ORFS utilities over the host agent's about info, which keep a datastore lock held
// past its verification.
#include "gen/tovan/vm/MetadataManager/VmMetadata.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"
#include "qor/csi/kel/cluster/test/OrfsTestSupport.h"
#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/hal/HalVmMetadataManager.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/HalMonitorsStart.h"
#include "qor/csi/kel/inventory/InventoryKessaAccess.h"
#include "qor/csi/kel/inventory/InventoryOrfsAgentInfo.h"
#include "qor/csi/kel/inventory/test/NullInventoryManager.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"

#include <algorithm>
#include <map>

namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::KessaMetadataAccess;
using Pelion::Ref;
using Record = ClusterDatastore::KessaVmProtectionRec;

constexpr int64_t kWiringSecond = 1000000;

// The inventory as the datastore records ask it: the one datastore, under the stand-in's id,
// and the host agent's about info of the current connection.
class OneDatastoreInventory : public InventoryTest::NullInventoryManager {
public:
   bool GetDatastore(const std::string& path, Ref<Csi::Inventory::Datastore>& out) override {
      if (path != datastorePath) {
         return false;
      }
      out = new Csi::Inventory::Datastore();
      out->path = path;
      out->kovdMoId = "datastore-1";
      return true;
   }
   void GetHostAgentAbout(Ref<Tovan::AboutInfo>& out) override { HalCnx::GetAboutInfo(out); }

   std::string datastorePath;
};

class ClusterStorageWiringTest : public HalTest::HalTestBase {
protected:
   void SetUp() override {
      // A Kessa record follows the host states from its construction.
      Csi::Notifications::Init();
      HalTestBase::SetUp();
      inventory.datastorePath = store.Path();
      Csi::Inventory::SetInventoryManagerForTests(&inventory);
      Csi::Cluster::SetClusterFileIO(fileIO.Get());
      owner.faultDomainId = "domain-a";
   }
   void TearDown() override {
      if (datastore) {
         datastore->ResetMountHosts();
      }
      owner.RunPosted();
      if (proxy) {
         HalCnx::UnregisterListener(proxy.Get());
         // Later tests of the binary see no monitor of this one.
         HalDatastore::SetMonitor(nullptr);
         HalHost::SetMonitor(nullptr);
         HalResourcePool::SetMonitor(nullptr);
         HalVm::SetMonitor(nullptr);
      }
      Csi::Cluster::SetKessaMetadataAccess(nullptr);
      Csi::Cluster::SetOrfsUtils(nullptr);
      Csi::Cluster::SetClusterFileIO(nullptr);
      Csi::Inventory::SetInventoryManagerForTests(nullptr);
      HalTestBase::TearDown();
   }
   // The stand-in with the datastore "ds1" of `type` at the scratch directory.
   void StartWithDatastore(const std::string& type, const std::string& extra = "") {
      StartStandin(HalTest::HostJson(extra + R"(, "apiVersion": "5.5", "datastores": [
          {"name": "ds1", "url": ")" +
                                     store.Path() + R"(", "type": ")" + type + "\"}]"));
   }
   void Step() {
      ClusterDatastore::PathSet a, b, c, d;
      datastore->CheckMasterDatastore(a, b, c, d);
      owner.RunPosted();
   }
   void Protect(int64_t version, const std::map<std::string, bool>& vms) {
      Ref<ClusterDatastore::BRLProtectList> list(
          new ClusterDatastore::BRLProtectList(version, true));
      for (const auto& [name, protect] : vms) {
         list->vms[store / name] = protect;
      }
      datastore->SetBRLProtectList(list.Get());
   }
   // The host agent's entries of the datastore: identifier to value.
   std::map<std::string, std::string> Entries() {
      KessaMetadataAccess::Results results;
      Csi::Cluster::GetKessaMetadataAccess()->RetrieveAllMetadata("datastore-1", results);
      std::map<std::string, std::string> entries;
      for (const auto& result : results) {
         entries[result->GetVmIdentifier()] = result->GetValue().IsSet() ? *result->GetValue() : "";
      }
      return entries;
   }
   std::vector<std::string> Recorded() {
      std::vector<std::string> paths;
      for (const auto& [cfgPath, slot] : datastore->GetProtectedListInfo()->pathMap) {
         paths.push_back(cfgPath);
      }
      std::sort(paths.begin(), paths.end());
      return paths;
   }

   KelTest::ScratchDirectory store;
   OneDatastoreInventory inventory;
   Ref<Csi::Cluster::ClusterFileIO> fileIO{new Csi::Cluster::ClusterFileIO()};
   KelClusterTest::FakeDatastoreOwner owner;
   Ref<ClusterDatastore> datastore;
   Ref<HalDatastore> proxy;
};

std::string RecordOf(const std::string& domain, int64_t version) {
   Ref<Record> record(new Record());
   record->faultDomainId = domain;
   record->version = version;
   return record->ToString();
}

TEST_F(ClusterStorageWiringTest, KessaRecordsAreReadAndWrittenInTheHostAgentsMetadataStore) {
   StartWithDatastore("kessa");
   // The datastore monitor learns the datastore's name from the proxy's updates.
   Csi::Inventory::HalMonitorPosters posters;
   posters.datastores = [](const Csi::HalDsMonitor::Changes&) {};
   posters.host = [](const Ref<Csi::Notifications::HostStateChange>&) {};
   Csi::Inventory::StartHalMonitors(posters);
   proxy = new HalDatastore();
   HalInstance<HalDatastore>::Replace(proxy);
   HalCnx::RegisterListener(proxy.Get());
   HalInstance<HalVmMetadataManager>::Replace(new HalVmMetadataManager());
   ASSERT_TRUE(StartInventory()) << log->Text();
   ASSERT_TRUE(HalTest::Eventually([&] {
      return Csi::HalDsMonitor::GetInstance()->ResolveDsPath("[ds1] x", false) == store / "x";
   })) << log->Text();
   Csi::Inventory::RegisterInventoryKessaAccess();

   // Left by this cluster and by another one.
   using Tovan::Vm::MetadataManager;
   KessaMetadataAccess::Inputs seeds;
   for (const auto& [id, value] :
        std::map<std::string, std::string>{{"[ds1] b/b.cfg", RecordOf("domain-a", 3)},
                                           {"[ds1] c/c.cfg", RecordOf("domain-b", 1)}}) {
      Ref<MetadataManager::VmMetadata> metadata(new MetadataManager::VmMetadata());
      metadata->SetVmIdentifier(id);
      metadata->SetValue(value);
      Ref<MetadataManager::VmMetadataInput> input(new MetadataManager::VmMetadataInput());
      input->SetOperation("Update");
      input->SetMetadata(metadata.Get());
      seeds.push_back(input);
   }
   KessaMetadataAccess::Results seeded;
   Csi::Cluster::GetKessaMetadataAccess()->UpdateMetadata(seeds, seeded);
   ASSERT_EQ(seeded.size(), 2u);

   datastore = new ClusterDatastore(owner, store.Path(), ClusterDatastore::kTypeKessa, "");
   datastore->SetMountedLocally(true, true);
   Protect(4, {{"a/a.cfg", true}, {"b/b.cfg", true}});
   Step();
   ASSERT_TRUE(datastore->IsLocked()) << log->Text();
   Step();
   EXPECT_EQ(Recorded(), (std::vector<std::string>{store / "a/a.cfg", store / "b/b.cfg"}))
       << log->Text();
   std::map<std::string, std::string> entries = Entries();
   ASSERT_EQ(entries.size(), 2u) << "the other cluster's entry is removed";
   ASSERT_EQ(entries.count("[ds1] a/a.cfg"), 1u);
   Ref<Record> written(new Record());
   ASSERT_TRUE(written->FromString(entries["[ds1] a/a.cfg"])) << entries["[ds1] a/a.cfg"];
   EXPECT_EQ(written->faultDomainId, "domain-a");
   EXPECT_EQ(entries["[ds1] b/b.cfg"], RecordOf("domain-a", 3));

   Protect(5, {{"a/a.cfg", false}, {"b/b.cfg", true}});
   Step();
   Step();
   entries = Entries();
   EXPECT_EQ(entries.count("[ds1] a/a.cfg"), 0u) << log->Text();
   EXPECT_EQ(entries.count("[ds1] b/b.cfg"), 1u);
   EXPECT_EQ(Recorded(), std::vector<std::string>{store / "b/b.cfg"});
}

TEST_F(ClusterStorageWiringTest, OrfsUtilitiesLoadOnTheHostAgentsProductAndKeepALockVerified) {
   StartWithDatastore("NFS", R"(, "host": {"about": {"version": "6.5.0", "build": "4242"}})");
   KelClusterTest::StandinLoader loader;
   Csi::Cluster::OrfsUtils* utils = Csi::Inventory::CreateOrfsUtils(loader);
   EXPECT_EQ(Csi::Cluster::GetOrfsUtils().Get(), utils);
   ASSERT_TRUE(StartInventory()) << log->Text();
   utils->KovdConnected();
   ASSERT_TRUE(utils->IsLoaded()) << log->Text();
   EXPECT_TRUE(log->Contains("[OrfsUtils::KovdConnected] Version 6.5.0 Build 4242")) << log->Text();
   EXPECT_EQ(loader.opened, std::vector<std::string>{Csi::Cluster::kObluserLibraryPath});

   Pelion::System::Testing::ManualClock storageClock;
   Pelion::System::ScopedMonotonicClock useClock{storageClock};
   datastore = new ClusterDatastore(owner, store.Path(), ClusterDatastore::kTypeNfs, "");
   datastore->SetMountedLocally(true, true);
   Protect(1, {{"a/a.cfg", true}});
   Step();
   ASSERT_TRUE(datastore->IsLocked()) << log->Text();
   const int64_t verifyTime = int64_t(owner.GetDatastoreSettings().lockVerifyTimeUs);
   for (int verification = 1; verification <= 2; ++verification) {
      SCOPED_TRACE(verification);
      storageClock.Advance(verifyTime + kWiringSecond);
      Step();
      EXPECT_TRUE(datastore->IsLocked());
   }
   EXPECT_FALSE(log->Contains("Couldn't verify lock")) << log->Text();
}

} // namespace
