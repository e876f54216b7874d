// Host records applied to the inventory, and the host monitor's batches.
#include "qor/csi/kel/inventory/HalHostMonitor.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/Change/Op.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

namespace {

using Csi::Inventory::kLocalHostId;
using Csi::Notifications::HostStateChange;
using Pelion::Ref;
namespace PC = Ostra::Core;

// Knows only its own host id.
class HostIdClusterManager : public CsiTest::NullClusterManager {
public:
   void SetHostId(const std::string& id) override { hostId = id; }
   void GetHostId(std::string& out) override { out = hostId; }

   std::string hostId;
};

// Applies records straight to the model, without the update queue. The holder has no cluster
// manager unless a test puts one there, so "host-2" is simply another host.
class HostStateChangeTest : public ::testing::Test {
protected:
   void SetUp() override { manager = InventoryTest::MakeManager(agent); }
   void TearDown() override { Csi::Cluster::ClusterManagerHolder() = nullptr; }

   // SaveToInventory runs under the inventory's lock, which this takes and releases for each
   // record. The result tells whether the record changed anything; whether capacity grew is left
   // in the record itself.
   bool Apply(const Ref<HostStateChange>& change) {
      QorLocker hold(manager->GetLock());
      return change->SaveToInventory();
   }
   // The reference stays null when the inventory has no such host, and the tests use that to prove
   // absence.
   Ref<Csi::Inventory::Host> Stored(const std::string& id) {
      Ref<Csi::Inventory::Host> host;
      manager->GetHost(id, host);
      return host;
   }

   InventoryTest::FakeHostAgent agent;
   Csi::Inventory::InventoryManagerImpl* manager = nullptr;
   KelTest::DefaultLogCapture log;
};

TEST_F(HostStateChangeTest, AFirstReportMakesTheRecordWithItsDefaults) {
   Ref<HostStateChange> first(new HostStateChange("host-2"));
   first->maxVm = Csi::TriState<int32_t>::Of(64);
   EXPECT_TRUE(Apply(first));
   // A host that was not there before counts as added capacity.
   EXPECT_TRUE(first->capacityIncreased);
   EXPECT_TRUE(log.Contains("[HostStateChange::SaveToInventory] Added host host-2 to inventory"));
   EXPECT_TRUE(log.Contains("[HostStateChange::SaveToInventory] host host-2 changed maxVm: 64"));
   Ref<Csi::Inventory::Host> host = Stored("host-2");
   ASSERT_TRUE(host);
   // The record named only maxVm, so the rest are the defaults of a new host: in maintenance, no
   // virtual CPUs and no port yet.
   EXPECT_TRUE(host->inMaintenanceMode);
   EXPECT_EQ(host->maxVCpu, Pelion::Optional<int32_t>(0));
   EXPECT_EQ(host->maxVm, Pelion::Optional<int32_t>(64));
   EXPECT_EQ(host->kovdPort, -1);
   // The same empty record for an unknown host would add it and return true; here host-2 exists,
   // so there is nothing to change.
   EXPECT_FALSE(Apply(Ref<HostStateChange>(new HostStateChange("host-2"))))
       << "a record that says nothing changes nothing";
}

// Each row applies one record to a fresh host and then a second that differs in one respect, and
// checks the capacityIncreased mark the second is left with.
TEST_F(HostStateChangeTest, CapacityGrowsOnlyWhereVmsMayReserveMore) {
   using Mutate = std::function<void(HostStateChange&)>;
   // Makes a new map with a single adapter, always "vmnic0", on every call. Before and after
   // therefore share no object, and differ only in bandwidth or in the vnics on it.
   const auto nics = [](uint32_t bandwidth, std::vector<std::string> vnics) {
      Csi::Inventory::PhysicalNicInfoMap map;
      Ref<Csi::Inventory::PhysicalNicInfo> nic(new Csi::Inventory::PhysicalNicInfo());
      nic->availableBandwidth = bandwidth;
      nic->vnics.insert(vnics.begin(), vnics.end());
      map["vmnic0"] = nic;
      return map;
   };
   struct Case {
      const char* name;
      Mutate before;
      Mutate after;
      bool increased;
   };
   // The direction depends on the field. Reserved CPU going from 2000 to 1500 frees room and
   // counts, reserved memory going up does not. Unreserved CPU going from 1500 to 2000 does not
   // count by itself, nor does leaving maintenance. A limit counts when it rises, not when it
   // falls or turns null.
   const Case cases[] = {
       {"reserved cpu falls", [](auto& c) { c.reservedCpu = int64_t(2000); },
        [](auto& c) { c.reservedCpu = int64_t(1500); }, true},
       {"reserved mem rises", [](auto& c) { c.reservedMem = int64_t(1500); },
        [](auto& c) { c.reservedMem = int64_t(2000); }, false},
       {"unreserved cpu rises", [](auto& c) { c.unreservedCpu = int64_t(1500); },
        [](auto& c) { c.unreservedCpu = int64_t(2000); }, false},
       {"back to live", [](auto& c) { c.state = 2; }, [](auto& c) { c.state = 0; }, true},
       {"maxVm rises", [](auto& c) { c.maxVm = Csi::TriState<int32_t>::Of(32); },
        [](auto& c) { c.maxVm = Csi::TriState<int32_t>::Of(64); }, true},
       {"maxVCpu falls", [](auto& c) { c.maxVCpu = Csi::TriState<int32_t>::Of(64); },
        [](auto& c) { c.maxVCpu = Csi::TriState<int32_t>::Of(32); }, false},
       {"maxVm turns null", [](auto& c) { c.maxVm = Csi::TriState<int32_t>::Of(32); },
        [](auto& c) { c.maxVm = Csi::TriState<int32_t>::Null(); }, false},
       {"leaves maintenance", [](auto& c) { c.inMaintenanceMode = Csi::kFlagTrue; },
        [](auto& c) { c.inMaintenanceMode = Csi::kFlagFalse; }, false},
       {"flash cache grows", [](auto& c) { c.GlintFreeCapacity = int64_t(10); },
        [](auto& c) { c.GlintFreeCapacity = int64_t(20); }, true},
       {"flash cache shrinks", [](auto& c) { c.GlintFreeCapacity = int64_t(20); },
        [](auto& c) { c.GlintFreeCapacity = int64_t(10); }, false},
       {"nic bandwidth grows", [&](auto& c) { c.physicalNicInfoMap = nics(1000, {"vm-1a"}); },
        [&](auto& c) { c.physicalNicInfoMap = nics(2000, {"vm-1a"}); }, true},
       {"nic loses a vnic",
        [&](auto& c) {
           // Bandwidth stays at 1000 in both records, so the departure of "vm-2b" alone must count
           // as growth.
           c.physicalNicInfoMap = nics(1000, {"vm-1a", "vm-2b"});
        },
        [&](auto& c) { c.physicalNicInfoMap = nics(1000, {"vm-1a"}); }, true},
       {"nic gains a vnic, less bandwidth",
        [&](auto& c) { c.physicalNicInfoMap = nics(1000, {"vm-1a"}); },
        [&](auto& c) {
           // Both differences go the wrong way, 900 instead of 1000 and one more vnic, so nothing
           // is gained.
           c.physicalNicInfoMap = nics(900, {"vm-1a", "vm-2b"});
        },
        false},
       {"a new nic", [](auto& c) { c.physicalNicInfoMap = Csi::Inventory::PhysicalNicInfoMap(); },
        [&](auto& c) { c.physicalNicInfoMap = nics(10, {}); }, true},
   };
   // Row n gets host 10 + n, counted from zero, so that no row sees the state of another. The
   // check after the loop names host-16, the seventh row; a row put in before it shifts that
   // number.
   int hostNumber = 10;
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string id = "host-" + std::to_string(hostNumber++);
      Ref<HostStateChange> before(new HostStateChange(id));
      c.before(*before);
      // The result is not checked: this record creates the host, and that is a change in any case.
      Apply(before);
      Ref<HostStateChange> after(new HostStateChange(id));
      c.after(*after);
      // Every second record changes the model, also where capacity does not grow, so the two
      // answers are kept apart. The mark is read from the record, which is why the second one is a
      // new object.
      EXPECT_TRUE(Apply(after));
      EXPECT_EQ(after->capacityIncreased, c.increased);
   }
   EXPECT_FALSE(Stored("host-16")->maxVm.IsSet()) << "a null limit leaves it unset";
}

TEST_F(HostStateChangeTest, StatesRemovalAndTheClusterManagersOwnId) {
   // An empty record is enough to create the host.
   Ref<HostStateChange> partitioned(new HostStateChange("host-2"));
   Apply(partitioned);
   {
      QorLocker hold(manager->GetLock());
      // Planted directly in the stored host so that the reset to zero below can be seen. The scope
      // ends here because Apply takes the lock again.
      manager->FindHostLocked("host-2")->powerOnListVersion = 7;
   }
   partitioned->state = 3;
   EXPECT_TRUE(Apply(partitioned));
   // Moving to the partitioned state drops the power-on list version, 7 before, back to 0.
   EXPECT_EQ(Stored("host-2")->powerOnListVersion, 0u);
   EXPECT_TRUE(log.Contains("host host-2 changed state: Partitioned"));

   Ref<HostStateChange> removed(new HostStateChange("host-2"));
   removed->removed = true;
   // The record also carries a state, but removal wins: the host is gone and not stored again with
   // state 0.
   removed->state = 0;
   EXPECT_TRUE(Apply(removed));
   EXPECT_FALSE(Stored("host-2"));
   EXPECT_TRUE(Apply(removed)) << "also for a host the inventory never had";

   Ref<HostIdClusterManager> cluster(new HostIdClusterManager());
   // From here on "host-7" is the cluster's name for this host, so its record must land under
   // kLocalHostId and create no second one.
   cluster->hostId = "host-7";
   Csi::Cluster::ClusterManagerHolder() = cluster.Get();
   Ref<HostStateChange> own(new HostStateChange("host-7"));
   own->kovdPort = 443;
   EXPECT_TRUE(Apply(own));
   EXPECT_EQ(Stored(kLocalHostId)->kovdPort, 443);
   EXPECT_FALSE(Stored("host-7"));

   Ref<HostStateChange> kessa(new HostStateChange(kLocalHostId));
   kessa->KessaVmAccessibility = Csi::kFlagTrue;
   // Without a change of role the flag is not stored, and it is cleared in the record itself so
   // that it goes no further.
   EXPECT_FALSE(Apply(kessa));
   EXPECT_FALSE(Csi::IsFlagSet(kessa->KessaVmAccessibility)) << "cleared on a slave";
   manager->SetClusterStateForTests(3);
   // Has to be set again, as the Apply above cleared it in this same record. After the change of
   // cluster state the same report counts as a change.
   kessa->KessaVmAccessibility = Csi::kFlagTrue;
   EXPECT_TRUE(Apply(kessa));
}

// Values stand for the composite ones by name: "net:<key>=<device>,..." for a network
// configuration, "switches:<key>/<uuid>/<nic key>,..." for the proxy switches,
// "opaque:<id>/<nic key>,..." for the opaque networks, "bytes:<n>" for the flash cache.
class NamedValues : public Csi::HalHostMonitor::ValueDecoder {
public:
   // "net:key-0=vmnic0,key-1=vmnic1" gives key-0 to vmnic0 and key-1 to vmnic1. An item without
   // "=" would become both key and device, because npos + 1 wraps to 0.
   std::map<std::string, std::string> PhysicalNics(const Ostra::Any& value) override {
      std::map<std::string, std::string> nics;
      for (const std::string& item : Items(value, "net:")) {
         const size_t equals = item.find('=');
         nics[item.substr(0, equals)] = item.substr(equals + 1);
      }
      return nics;
   }
   // "switches:sw-1/uuid-1/key-0" gives one switch with the single adapter key "key-0". The parts
   // are indexed without a check, so each item needs all three; the 8 is the same for every
   // switch.
   std::vector<Csi::HalHostMonitor::ProxySwitch> ProxySwitches(const Ostra::Any& value) override {
      std::vector<Csi::HalHostMonitor::ProxySwitch> switches;
      for (const std::string& item : Items(value, "switches:")) {
         const std::vector<std::string> parts = Split(item, '/');
         switches.push_back({parts[0], parts[1], 8, {parts[2]}});
      }
      return switches;
   }
   // "opaque:net-1/key-1" gives network "net-1" with "key-1" in its zones. Each item needs both
   // parts.
   std::vector<Csi::HalHostMonitor::OpaqueNetwork>
   OpaqueNetworks(const Ostra::Any& value) override {
      std::vector<Csi::HalHostMonitor::OpaqueNetwork> networks;
      for (const std::string& item : Items(value, "opaque:")) {
         const std::vector<std::string> parts = Split(item, '/');
         networks.push_back({parts[0], {parts[1]}});
      }
      return networks;
   }
   // Hands back the keys OpaqueNetworks put into the network, so the text of a test decides which
   // adapters the monitor looks up.
   std::vector<std::string>
   OpaqueSwitchNicKeys(const Ostra::Any&,
                       const Csi::HalHostMonitor::OpaqueNetwork& network) override {
      return network.pnicZones;
   }
   // The answer is fixed and the value is not read, so a test may pass any text. The bandwidth is
   // 2^32 + 3, chosen so that its low 32 bits are 3.
   std::vector<Csi::HalHostMonitor::PnicResource> PnicResources(const Ostra::Any&) override {
      return {{"vmnic0", int64_t(0x100000003), {{"vm-1", "4000"}}}};
   }
   // Takes a reference, so a property without a value cannot get here; the monitor has to deal
   // with that case before it calls. Text that is no number makes stoll throw.
   Pelion::Optional<int64_t> FreeForVmCache(const Ostra::Any& value) override {
      return std::stoll(Items(value, "bytes:").at(0));
   }

private:
   // Returns at least one part: an empty text gives one empty string, and "a,,b" gives three with
   // an empty one in the middle.
   static std::vector<std::string> Split(const std::string& text, char separator) {
      std::vector<std::string> parts;
      size_t start = 0;
      for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
         parts.push_back(text.substr(start, at - start));
      }
      // What follows the last separator, or the whole text if there was none.
      parts.push_back(text.substr(start));
      return parts;
   }
   // Checks the prefix, cuts it off and splits the rest at commas. A value that is not a string
   // makes the cast throw. A wrong prefix fails the test, which also catches a property handed to
   // the wrong decoder method.
   static std::vector<std::string> Items(const Ostra::Any& value, const std::string& prefix) {
      const std::string& text =
          dynamic_cast<const Ostra::Primitive<std::string>&>(value).GetValue();
      // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
      // be used in a function that returns one.
      EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
      return Split(text.substr(prefix.size()), ',');
   }
};

// Feeds the monitor hand-made property updates and collects the records it hands to its callback.
// No inventory is involved: posted holds what would otherwise go to the update queue.
class HalHostMonitorTest : public ::testing::Test {
protected:
   // Runs once before the first test of the suite, as the updates are built from types that need
   // registering.
   static void SetUpTestSuite() { Ostra::InitTypes(); }
   void SetUp() override {
      // Lets detailed messages through to the capture. A test that expects a message to be absent
      // would prove nothing if the level held it back.
      Csi::Inventory::InventoryLogger()->level = Pelion::Service::kLogVerbose;
      // The monitor keeps the decoder's address and a callback into this fixture. The decoder is
      // declared before it and so is destroyed after it.
      monitor = new Csi::HalHostMonitor(
          &decoder, [this](const Ref<HostStateChange>& change) { posted.push_back(change); },
          kLocalHostId);
   }

   using Update = Ref<PC::PropertyCollector::ObjectUpdate>;
   // Adds one assignment to the update. A null value is allowed and stands for a property the host
   // agent reports as unset.
   static void Set(const Update& update, const std::string& path, Ostra::Any* value) {
      Ref<PC::PropertyCollector::Change> change(new PC::PropertyCollector::Change());
      change->SetName(Ostra::PropertyPath(path));
      change->SetOp(PC::PropertyCollector::Change::Op::assign);
      change->SetVal(value);
      update->GetChangeSet()->Append(change.Get());
   }
   static Ostra::Any* Named(const std::string& text) {
      return new Ostra::Primitive<std::string>(text);
   }
   // Puts all updates into one batch and one call, which matters because the monitor gathers a
   // batch into a single record.
   void Notify(const std::vector<Update>& updates) {
      Csi::ObjectUpdates batch(new Ostra::DataArray<PC::PropertyCollector::ObjectUpdate>());
      for (const Update& update : updates) {
         batch->Append(update.Get());
      }
      monitor->Notify(batch);
   }
   static Update Host() {
      Update update(new PC::PropertyCollector::ObjectUpdate());
      update->SetKind(PC::PropertyCollector::ObjectUpdate::Kind::modify);
      return update;
   }

   NamedValues decoder;
   Ref<Csi::HalHostMonitor> monitor;
   std::vector<Ref<HostStateChange>> posted;
   KelTest::DefaultLogCapture log;
};

// Switches name their adapters by key, and only the network configuration maps keys to devices.
// Here it comes in the second update, after the switches that need it, so the monitor must take it
// from the whole batch first: key-0 becomes vmnic0 and key-1 vmnic1.
TEST_F(HalHostMonitorTest, TheNetworkOfABatchServesItsSwitchesWhereverItComes) {
   Update first = Host();
   Set(first, "config.network.proxySwitch", Named("switches:sw-1/uuid-1/key-0"));
   Set(first, "config.network.opaqueNetwork", Named("opaque:net-1/key-1"));
   Update second = Host();
   Set(second, "config.network", Named("net:key-0=vmnic0,key-1=vmnic1"));
   Notify({first, second});
   ASSERT_EQ(posted.size(), 1u);
   const HostStateChange& change = *posted[0];
   EXPECT_EQ(change.hostId, kLocalHostId);
   ASSERT_TRUE(change.dvsSwitchInfoMap.IsSet());
   const auto& proxy = change.dvsSwitchInfoMap.GetValue().at("sw-1");
   EXPECT_EQ(proxy->dvsUuid, "uuid-1");
   EXPECT_EQ(proxy->pnics, std::unordered_set<std::string>{"vmnic0"});
   EXPECT_EQ(change.ploxaNetworkInfoMap.GetValue().at("net-1"), std::vector<std::string>{"vmnic1"});
   // Both warnings about a missing network contain this word, so its absence shows that neither
   // was logged.
   EXPECT_FALSE(log.Contains("NetworkInfo"));
}

// Each test has a new monitor, so no network is left over from an earlier batch. The switches are
// still reported, with empty adapter lists, and each leaves its own message.
TEST_F(HalHostMonitorTest, WithoutANetworkSwitchesCarryNoNics) {
   Update update = Host();
   Set(update, "config.network.proxySwitch", Named("switches:sw-1/uuid-1/key-0"));
   Set(update, "config.network.opaqueNetwork", Named("opaque:net-1/key-1"));
   Notify({update});
   ASSERT_EQ(posted.size(), 1u);
   EXPECT_TRUE(posted[0]->dvsSwitchInfoMap.GetValue().at("sw-1")->pnics.empty());
   EXPECT_TRUE(posted[0]->ploxaNetworkInfoMap.GetValue().at("net-1").empty());
   EXPECT_TRUE(log.Contains("[HalHostMonitor::HandleProxySwitch] cannot process update for "
                            "switch uuid-1 since have no cached copy of NetworkInfo. Ignore pnic "
                            "update."));
   EXPECT_TRUE(log.Contains("[HalHostMonitor::HandleOpaqueNetwork] Since NetworkInfo is not "
                            "cached for ploxa opaque network net-1, ignore pnic update."));
}

TEST_F(HalHostMonitorTest, ThePropertyTable) {
   Update update = Host();
   Set(update, "summary.runtime.cpu.reservationUsedForVm", new Ostra::Primitive<long long>(100));
   Set(update, "summary.runtime.cpu.unreservedForVm", new Ostra::Primitive<long long>(200));
   Set(update, "summary.runtime.memory.reservationUsedForVm", new Ostra::Primitive<long long>(300));
   // Null means something different from field to field, as the checks below show: a reservation
   // is left out, a limit becomes an explicit null, and the maintenance flag is not set.
   Set(update, "summary.runtime.memory.unreservedForVm", nullptr);
   Set(update, "summary.config.product.version", Named("7.0.3"));
   Set(update, "capability.maxHostSupportedVcpus", new Ostra::Primitive<int32_t>(4096));
   Set(update, "capability.maxHostRunningVms", nullptr);
   Set(update, "runtime.inMaintenanceMode", nullptr);
   Set(update, "runtime.networkRuntimeInfo.networkResourceRuntime.pnicResourceInfo", Named("-"));
   Set(update, "runtime.kessaRuntimeInfo.accessGenNo", new Ostra::Primitive<int32_t>(1));
   // A path to one element inside the switches is not the switch list itself. If the monitor
   // decoded it, the text would fail the decoder's prefix check and the switch map would be set.
   Set(update, "config.network.proxySwitch[\"sw-1\"].spec", Named("ignored"));
   Set(update, "summary.hardware", Named("ignored"));
   Notify({update});
   ASSERT_EQ(posted.size(), 1u);
   const HostStateChange& change = *posted[0];
   EXPECT_EQ(change.reservedCpu, Pelion::Optional<int64_t>(100));
   EXPECT_EQ(change.unreservedCpu, Pelion::Optional<int64_t>(200));
   EXPECT_EQ(change.reservedMem, Pelion::Optional<int64_t>(300));
   EXPECT_FALSE(change.unreservedMem.IsSet()) << "a null reservation says nothing";
   EXPECT_EQ(change.version, Pelion::Optional<std::string>("7.0.3"));
   EXPECT_EQ(change.maxVCpu, Csi::TriState<int32_t>::Of(4096));
   // Null rather than merely unset, so that the inventory can clear a limit it had stored.
   EXPECT_TRUE(change.maxVm.IsNull());
   EXPECT_FALSE(Csi::IsFlagSet(change.inMaintenanceMode));
   EXPECT_EQ(change.KessaVmAccessibility, Csi::kFlagTrue);
   EXPECT_FALSE(change.dvsSwitchInfoMap.IsSet());
   const auto& nic = change.physicalNicInfoMap.GetValue().at("vmnic0");
   EXPECT_EQ(nic->availableBandwidth, 3u) << "the low 32 bits";
   // The vnic's name is the two parts joined without a separator, "vm-1" and "4000".
   EXPECT_EQ(nic->vnics, std::unordered_set<std::string>{"vm-14000"});

   Update nothing = Host();
   Set(nothing, "summary.hardware", Named("ignored"));
   Notify({nothing});
   // The one record is still that of the first batch.
   EXPECT_EQ(posted.size(), 1u) << "no record for a batch of nothing the monitor reads";
}

TEST_F(HalHostMonitorTest, FlashCacheRoundsUpToWholeMebibytes) {
   struct Case {
      Ostra::Any* value;
      // The expected size in units of 1048576 bytes. One byte over a full unit, 1048577, gives 2,
      // while an exact 1048576 stays 1. A null value reports 0 and is not left out as a null
      // reservation is.
      int64_t mib;
   } const cases[] = {{Named("bytes:1"), 1},
                      {Named("bytes:0"), 0},
                      {Named("bytes:1048576"), 1},
                      {Named("bytes:1048577"), 2},
                      {nullptr, 0}};
   for (const Case& c : cases) {
      Update update = Host();
      Set(update, "runtime.GlintResourceRuntimeInfo", c.value);
      Notify({update});
      // Records pile up over the rows, so the last one belongs to this row.
      EXPECT_EQ(posted.back()->GlintFreeCapacity, Pelion::Optional<int64_t>(c.mib));
   }
}

} // namespace
