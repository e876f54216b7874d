// The monitors the inventory's start makes, fed by the adapter's proxies over a real connection
// to the stand-in: datastores become addition records, the host's pool figures and network
// values a host record.
#include "qor/csi/kel/inventory/HalMonitorsStart.h"
#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/tovan/ResourcePool.h"
#include "ostra/Primitive.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalResourcePool.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"

#include <algorithm>

namespace {

using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostStateChange;
using HalTest::Eventually;
using Pelion::Ref;

class HalMonitorsStartTest : public HalTest::HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      Csi::Inventory::HalMonitorPosters posters;
      posters.datastores = [this](const Csi::HalDsMonitor::Changes& changes) {
         // Records can arrive while the test polls in Eventually, so the posters and the two
         // getters share this lock.
         std::lock_guard<std::mutex> hold(lock);
         datastores.insert(datastores.end(), changes.begin(), changes.end());
      };
      posters.host = [this](const Ref<HostStateChange>& change) {
         std::lock_guard<std::mutex> hold(lock);
         hosts.push_back(change);
      };
      // The monitors are made before any test registers a proxy, so the first updates already find
      // a monitor to go to.
      Csi::Inventory::StartHalMonitors(posters);
   }
   void TearDown() override {
      // The listeners go first, while the connection of the base fixture still stands; the list
      // holds plain pointers and is not used after this loop.
      for (KelHalPropertyListener* listener : listeners) {
         HalCnx::UnregisterListener(listener);
      }
      HalTestBase::TearDown();
      // Later tests of the binary see no monitor of this one.
      HalDatastore::SetMonitor(nullptr);
      HalHost::SetMonitor(nullptr);
      HalResourcePool::SetMonitor(nullptr);
   }
   // Makes a proxy, installs it as the process-wide instance the readers look up, and registers it
   // for updates. Both steps are needed: the first serves reads, the second brings the changes.
   // The pointer is noted so that TearDown can unregister it.
   template <typename T> Ref<T> Listen() {
      Ref<T> proxy(new T());
      HalInstance<T>::Replace(proxy);
      HalCnx::RegisterListener(proxy.Get());
      listeners.push_back(proxy.Get());
      return proxy;
   }
   // Returns a copy made under the lock, so a test can sort or walk it while the poster goes on
   // appending to the original.
   std::vector<Ref<DsStateChange>> Datastores() {
      std::lock_guard<std::mutex> hold(lock);
      return datastores;
   }
   std::vector<Ref<HostStateChange>> Hosts() {
      std::lock_guard<std::mutex> hold(lock);
      return hosts;
   }

   KelTest::ScratchDirectory nfs;
   KelTest::ScratchDirectory cfs;
   KelTest::ScratchDirectory other;
   std::vector<KelHalPropertyListener*> listeners;

private:
   std::mutex lock;
   std::vector<Ref<DsStateChange>> datastores;
   std::vector<Ref<HostStateChange>> hosts;
};

TEST_F(HalMonitorsStartTest, TheStandinsDatastoresReachTheMonitorWhosePosterGetsTheAdditions) {
   // Three datastores: ds1 gives no type, ds2 is ORFS with a disk and partition, and ds3 has a
   // type the monitor does not support. The first two become records, the third a log line.
   StartStandin(HalTest::HostJson(R"(, "datastores": [
       {"name": "ds1", "url": ")" +
                                  nfs.Path() + R"("},
       {"name": "ds2", "url": ")" +
                                  cfs.Path() + R"(", "info": "cfs", "type": "ORFS",
        "diskName": "naa.1", "partition": 3},
       {"name": "ds3", "url": ")" +
                                  other.Path() + R"(", "info": "cfs", "type": "other"}])"));
   Listen<HalDatastore>();
   ASSERT_TRUE(StartInventory()) << log->Text();
   // Waits for exactly two records, because ds3 yields none; a count of three would wait in vain.
   ASSERT_TRUE(Eventually([&] { return Datastores().size() == 2; })) << log->Text();
   EXPECT_NE(Csi::HalDsMonitor::GetInstance(), nullptr);

   std::vector<Ref<DsStateChange>> added = Datastores();
   // The order of arrival is not part of the contract, so the copy is sorted by id to line up with
   // the expected table.
   std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) {
      return a->kovdMoId.GetValue() < b->kovdMoId.GetValue();
   });
   struct Expected {
      std::string path;
      const char* id;
      int32_t type;
      const char* headPartition;
   };
   // The head partition path is built from the disk name and the partition: "naa.1" and 3 give
   // "/orfs/devices/disks/naa.1:3". The NFS datastore has neither, so its field must stay unset,
   // which the null pointer stands for.
   const Expected expected[] = {
       {nfs.Path(), "datastore-1", Csi::Inventory::Nfs, nullptr},
       {cfs.Path(), "datastore-2", Csi::Inventory::Orfs, "/orfs/devices/disks/naa.1:3"},
   };
   for (size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(expected[i].id);
      const DsStateChange& record = *added[i];
      EXPECT_EQ(record.path, expected[i].path);
      EXPECT_EQ(record.changeType, Csi::Notifications::Added);
      EXPECT_EQ(record.kovdMoId.GetValue(), expected[i].id);
      EXPECT_EQ(record.dsType.GetValue(), expected[i].type);
      EXPECT_EQ(record.headPartitionPath.IsSet(), expected[i].headPartition != nullptr);
      if (expected[i].headPartition != nullptr) {
         EXPECT_EQ(record.headPartitionPath.GetValue(), expected[i].headPartition);
      }
      EXPECT_EQ(record.accessible, Csi::kFlagTrue);
      // The mount was read: it gives no reason, which is null rather than unset.
      EXPECT_EQ(Csi::TriStateText(record.inaccessibleReason), "null");
   }
   EXPECT_TRUE(log->Contains("of type 'other' is not supported")) << log->Text();

   // A known datastore's change comes as an update of the same record kind.
   standin->Command("ds-break ds1 AllPathsDown_Start");
   // At least three, not exactly three: the break may bring more than one update, and the test
   // needs just the latest.
   ASSERT_TRUE(Eventually([&] { return Datastores().size() >= 3; })) << log->Text();
   // The vector is a temporary copy, but the fixture's own list still holds a Ref to the record,
   // so the reference stays valid after this statement.
   const DsStateChange& update = *Datastores().back();
   EXPECT_EQ(update.changeType, Csi::Notifications::Updated);
   EXPECT_EQ(update.kovdMoId.GetValue(), "datastore-1");
   EXPECT_EQ(Csi::TriStateText(update.inaccessibleReason), "AllPathsDown_Start");
}

TEST_F(HalMonitorsStartTest, ThePoolsFiguresAndTheHostsNetworkBecomeHostRecords) {
   // The keys tie the parts together: the proxy switch and the opaque switch name NICs by key, the
   // resource entry by device name, and the opaque network meets its switch through a shared zone.
   StartStandin(HalTest::HostJson(R"(,
      "pool": {"cpu": {"reservationUsedForVm": 700}, "memory": {"unreservedForVm": 9000}},
      "host": {"network": {
          "physicalNic": [{"key": "pnic-0", "device": "nic0"}, {"key": "pnic-1", "device": "nic1"}],
          "proxySwitch": [{"key": "ps-1", "dvsUuid": "u-1", "numPortsAvailable": 12,
                           "pnic": ["pnic-0"]}],
          "opaqueNetwork": [{"id": "on-1", "type": "nsx", "pnicZone": ["z1"]}],
          "opaqueSwitch": [{"key": "os-1", "pnic": ["pnic-1"], "pnicZone": ["z1", "z2"]}]},
        "pnicResourceInfo": [{"pnicDevice": "nic0", "availableBandwidthForVMTraffic": 900,
                              "placedVirtualNics": [{"vm": "vm-1", "vnicKey": "4000"}]}]})"));
   Listen<HalHost>();
   Listen<HalResourcePool>();
   ASSERT_TRUE(StartInventory()) << log->Text();
   // Gives the first record for which `field` holds, or a null Ref, which reads as false in the
   // wait below. Each call walks a fresh copy of the list.
   const auto seen = [&](auto field) {
      for (const Ref<HostStateChange>& record : Hosts()) {
         if (field(*record)) {
            return record;
         }
      }
      return Ref<HostStateChange>();
   };
   // Pool figures and network values come from two proxies and may land in separate records, so
   // the wait asks for one record of each sort and not for a count.
   ASSERT_TRUE(Eventually([&] {
      return seen([](const HostStateChange& r) { return r.reservedCpu.IsSet(); }) &&
             seen([](const HostStateChange& r) { return r.physicalNicInfoMap.IsSet(); });
   })) << log->Text();

   Ref<HostStateChange> pool = seen([](const HostStateChange& r) { return r.reservedCpu.IsSet(); });
   EXPECT_EQ(pool->hostId, Csi::Inventory::kLocalHostId);
   EXPECT_EQ(pool->reservedCpu.GetValue(), 700);
   EXPECT_EQ(pool->unreservedMem.GetValue(), 9000);

   Ref<HostStateChange> host =
       seen([](const HostStateChange& r) { return r.physicalNicInfoMap.IsSet(); });
   ASSERT_TRUE(host->dvsSwitchInfoMap.IsSet());
   const Ref<Csi::Inventory::ProxySwitchInfo>& proxy = host->dvsSwitchInfoMap->at("ps-1");
   EXPECT_EQ(proxy->dvsUuid, "u-1");
   EXPECT_EQ(proxy->numPortsAvailable, 12u);
   // The switch listed the key "pnic-0"; the record holds the device name that key stands for,
   // "nic0".
   EXPECT_EQ(proxy->pnics.count("nic0"), 1u);
   ASSERT_TRUE(host->ploxaNetworkInfoMap.IsSet());
   // Network "on-1" is in zone z1 and switch "os-1" covers z1 and z2, so the switch's NIC "pnic-1"
   // serves the network and appears as "nic1".
   EXPECT_EQ(host->ploxaNetworkInfoMap->at("on-1"), std::vector<std::string>{"nic1"});
   const Ref<Csi::Inventory::PhysicalNicInfo>& nic = host->physicalNicInfoMap->at("nic0");
   EXPECT_EQ(nic->availableBandwidth, 900u);
   // The key is the VM id directly followed by the card key: "vm-1" and "4000" give "vm-14000".
   EXPECT_EQ(nic->vnics.count("vm-14000"), 1u);
}

// In a child of its own: the inventory's start is made once per process.
TEST(HalMonitorsStartWiring, TheInventorysStartMakesBothMonitorsAndTheirRecordsQueueForIt) {
   QorTest::RunInApp(
       [] {
          Ostra::InitTypes();
          Csi::Notifications::Init();
          // Earlier tests of this binary may have made monitors of their own.
          Csi::HalDsMonitor* const datastoresBefore = Csi::HalDsMonitor::GetInstance();
          Csi::HalHostMonitor* const hostBefore = Csi::HalHostMonitor::GetInstance();
          ASSERT_TRUE(Csi::Inventory::CreateInventoryManager());
          EXPECT_NE(Csi::HalDsMonitor::GetInstance(), datastoresBefore);
          EXPECT_NE(Csi::HalDsMonitor::GetInstance(), nullptr);
          EXPECT_NE(Csi::HalHostMonitor::GetInstance(), hostBefore);
          ASSERT_NE(Csi::HalHostMonitor::GetInstance(), nullptr);

          // The root pool's figure, as the listener loop would hand it over.
          using Collector = Ostra::Core::PropertyCollector;
          Ref<Collector::Change> change(new Collector::Change());
          change->SetName(Ostra::PropertyPath("summary.runtime.cpu.reservationUsedForVm"));
          change->SetOp(Collector::Change::Op::assign);
          change->SetVal(new Ostra::Primitive<long long>(700));
          Ref<Collector::ObjectUpdate> update(new Collector::ObjectUpdate());
          update->SetKind(Collector::ObjectUpdate::Kind::modify);
          update->SetObj(Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                                  Ostra::GetType<Tovan::ResourcePool>()),
                                              "ha-root-pool")
                             .Get());
          update->GetChangeSet()->Append(change.Get());
          Csi::ObjectUpdates batch(new Ostra::DataArray<Collector::ObjectUpdate>());
          batch->Append(update.Get());

          auto* manager = static_cast<Csi::Inventory::InventoryManagerImpl*>(
              Csi::Inventory::GetInventoryManager());
          // Not started before the connect: what is posted waits there.
          const size_t queued = manager->GetUpdateQueue().GetSize();
          // This proxy is neither installed nor registered. ProcessUpdates is called directly, and
          // the record still reaches the queue, which shows that the monitor is attached to the
          // class and not to one proxy.
          Ref<HalResourcePool> pool(new HalResourcePool());
          pool->ProcessUpdates(batch);
          EXPECT_EQ(manager->GetUpdateQueue().GetSize(), queued + 1);
       },
       "<kel><useSsl>false</useSsl></kel>");
}

} // namespace
