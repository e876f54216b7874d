// The VM monitor: a VM's first full read, the property table, the FT pair rules, the derived
// reservations and datastores, removals and the id map.
#include "qor/csi/kel/inventory/HalVmMonitor.h"
#include "qor/csi/kel/inventory/test/EthernetCards.h"
#include "qor/csi/kel/inventory/test/UpdateBatches.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/Change/Op.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/Datastore.h"
#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/VirtualMachine/AppHeartbeatStatusType.h"
#include "gen/tovan/VirtualMachine/ConnectionState.h"
#include "gen/tovan/VirtualMachine/FaultToleranceState.h"
#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/vm/ConfigInfo/DatastoreUrl.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/ConfigInfo/OverheadInfo.h"
#include "gen/tovan/vm/GuestInfo.h"
#include "gen/tovan/vm/QuestionInfo.h"
#include "gen/tovan/vm/StorageInfo/UsageOnDatastore.h"
#include "gen/tovan/vm/Summary/Config.h"
#include "gen/tovan/vm/VirtualHardware.h"
#include "gen/tovan/vm/device/VirtualDevice/FileBackingInfo.h"
#include "gen/tovan/vm/device/VirtualDisk.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

using Csi::HalVmMonitor;
using InventoryTest::DvsCard;
using InventoryTest::OpaqueCard;
using Pelion::Ref;
namespace PC = Ostra::Core;
namespace Device = Tovan::Vm::Device;
using Tovan::VirtualMachine;

// CheckedCast is needed because GetType yields the general Type, while a reference wants a managed
// object type.
Ref<Ostra::MoRef> Reference(Ostra::Type* type, const std::string& id) {
   return Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(type), id);
}

Ref<Ostra::MoRef> DatastoreRef(const std::string& id) {
   return Reference(Ostra::GetType<Tovan::Datastore>(), id);
}

// The host agent as the monitor reads it.
class FakeVmReader : public HalVmMonitor::VmReader {
public:
   // Stands for a read that costs no call to the host agent. Tests fill `cached` and `fetched`
   // separately to see which of the two reads the monitor chose; an id in neither map gives null,
   // not an exception.
   Ref<Tovan::Vm::ConfigInfo> GetConfig(const std::string& moId) override {
      const auto found = cached.find(moId);
      return found != cached.end() ? found->second : nullptr;
   }
   Ref<Tovan::Vm::ConfigInfo> FetchConfig(const std::string& moId) override {
      // Counted before the failure check, so a fetch that throws counts as well. The swap-only
      // test relies on this when it expects three fetches, the last of them failed.
      ++fetches;
      if (failFetch.count(moId) != 0) {
         throw Pelion::Exception("no config");
      }
      const auto found = fetched.find(moId);
      return found != fetched.end() ? found->second : nullptr;
   }
   Ref<Tovan::Vm::RuntimeInfo> GetRuntime(const std::string& moId) override {
      const auto found = runtimes.find(moId);
      return found != runtimes.end() ? found->second : nullptr;
   }
   Ref<Tovan::Vm::Summary> GetSummary(const std::string& moId) override {
      if (failSummary.count(moId) != 0) {
         throw Pelion::Exception("no summary");
      }
      const auto found = summaries.find(moId);
      return found != summaries.end() ? found->second : nullptr;
   }
   Ref<Tovan::Vm::StorageInfo> GetStorage(const std::string& moId) override {
      if (failStorage.count(moId) != 0) {
         throw Pelion::Exception("no storage");
      }
      const auto found = storages.find(moId);
      return found != storages.end() ? found->second : nullptr;
   }
   // One status serves every VM, unlike the maps of the other reads; only the failure is set per
   // id.
   void GetHeartbeatStatus(const std::string& moId, HeartbeatStatus& out) override {
      if (failHeartbeat.count(moId) != 0) {
         throw Pelion::Exception("no heartbeat");
      }
      out = heartbeat;
   }
   // The configuration passed in is ignored. Three outcomes can be arranged: a figure, no figure
   // when `queriedOverhead` is unset, and an exception when `failOverhead` is set.
   void QueryStaticMemOverhead(Tovan::Vm::ConfigInfo*, Pelion::Optional<int64_t>& out) override {
      ++overheadQueries;
      if (failOverhead) {
         throw Pelion::Exception("host busy");
      }
      out = queriedOverhead;
   }

   std::map<std::string, Ref<Tovan::Vm::ConfigInfo>> cached;
   std::map<std::string, Ref<Tovan::Vm::ConfigInfo>> fetched;
   std::map<std::string, Ref<Tovan::Vm::RuntimeInfo>> runtimes;
   std::map<std::string, Ref<Tovan::Vm::Summary>> summaries;
   std::map<std::string, Ref<Tovan::Vm::StorageInfo>> storages;
   HeartbeatStatus heartbeat;
   Pelion::Optional<int64_t> queriedOverhead;
   // The VMs whose read fails.
   std::set<std::string> failFetch;
   std::set<std::string> failSummary;
   std::set<std::string> failStorage;
   std::set<std::string> failHeartbeat;
   bool failOverhead = false;
   int fetches = 0;
   int overheadQueries = 0;
};

// A disk whose file backing names a datastore. That link is what lets the monitor tell a datastore
// holding a disk from one used for swap only.
Ref<Device::VirtualDisk> Disk(int32_t key, const std::string& datastore) {
   Ref<Device::VirtualDisk> disk(new Device::VirtualDisk());
   disk->SetKey(key);
   Ref<Device::VirtualDevice::FileBackingInfo> backing(
       new Device::VirtualDevice::FileBackingInfo());
   backing->SetDatastore(DatastoreRef(datastore).Get());
   disk->SetBacking(backing.Get());
   return disk;
}

Ref<Tovan::ResourceAllocationInfo> Allocation(const Pelion::Optional<long long>& reservation) {
   Ref<Tovan::ResourceAllocationInfo> allocation(new Tovan::ResourceAllocationInfo());
   // Without a reservation the allocation object still exists but its field is unset. The monitor
   // treats this differently from a null allocation, so the tests need both forms.
   if (reservation.IsSet()) {
      allocation->SetReservation(reservation.GetValue());
   }
   return allocation;
}

// Role 1 is reported as type 0, the primary, and role 2 as type 1. `paths` keeps its order and may
// hold fewer than two entries, which is how the invalid cases are made.
Ref<Tovan::Vm::FaultToleranceConfigInfo> FtInfo(int32_t role,
                                                const std::vector<std::string>& paths) {
   Ref<Tovan::Vm::FaultToleranceConfigInfo> ft(new Tovan::Vm::FaultToleranceConfigInfo());
   ft->SetRole(role);
   Ref<Ostra::Array<std::string>> array(new Ostra::Array<std::string>());
   array->GetElements() = paths;
   ft->SetConfigPaths(array.Get());
   return ft;
}

Ref<Ostra::Array<std::string>> Strings(const std::vector<std::string>& texts) {
   Ref<Ostra::Array<std::string>> array(new Ostra::Array<std::string>());
   array->GetElements() = texts;
   return array;
}

// A configuration at `dsPath` whose hardware holds `devices`.
Ref<Tovan::Vm::ConfigInfo> Config(const std::string& dsPath,
                                  const std::vector<Ref<Device::VirtualDevice>>& devices = {}) {
   Ref<Tovan::Vm::ConfigInfo> config(new Tovan::Vm::ConfigInfo());
   Ref<Tovan::Vm::ConfigInfo::Files> files(new Tovan::Vm::ConfigInfo::Files());
   files->SetVmPathName(dsPath);
   config->SetFiles(files.Get());
   Ref<Tovan::Vm::VirtualHardware> hardware(new Tovan::Vm::VirtualHardware());
   // The source of the numCpu=2 seen in the expected texts of records made from a configuration.
   hardware->SetNumCPU(2);
   Ref<HalVmMonitor::DeviceList> list(new HalVmMonitor::DeviceList());
   for (const auto& device : devices) {
      list->Append(device.Get());
   }
   hardware->SetDevice(list.Get());
   config->SetHardware(hardware.Get());
   return config;
}

// Connected by default, which prints as cnx=0. The fault tolerance state and the clean power-off
// flag stay unset, so they are missing from a record unless a test sets them.
Ref<Tovan::Vm::RuntimeInfo> Runtime(VirtualMachine::PowerState power) {
   Ref<Tovan::Vm::RuntimeInfo> runtime(new Tovan::Vm::RuntimeInfo());
   runtime->SetPowerState(power);
   runtime->SetConnectionState(VirtualMachine::ConnectionState::connected);
   return runtime;
}

Ref<Ostra::DataArray<Tovan::Vm::StorageInfo::UsageOnDatastore>>
Usage(const std::vector<std::string>& datastores) {
   Ref<Ostra::DataArray<Tovan::Vm::StorageInfo::UsageOnDatastore>> usages(
       new Ostra::DataArray<Tovan::Vm::StorageInfo::UsageOnDatastore>());
   for (const std::string& id : datastores) {
      Ref<Tovan::Vm::StorageInfo::UsageOnDatastore> usage(
          new Tovan::Vm::StorageInfo::UsageOnDatastore());
      usage->SetDatastore(DatastoreRef(id).Get());
      usages->Append(usage.Get());
   }
   return usages;
}

// Property values travel as Ostra::Any, so plain values and enums are wrapped. The template
// argument fixes the type the monitor sees: Box<int32_t>(1) for a tools status is an integer, not
// the enum, and is refused.
template <typename T> Ref<Ostra::Any> Box(T value) {
   return Ref<Ostra::Any>(new Ostra::Primitive<T>(value));
}

using InventoryTest::Update;
using Kind = PC::PropertyCollector::ObjectUpdate::Kind;

// The type defaults to a virtual machine; another type makes an object the monitor is expected to
// skip.
Update Object(Kind kind, const std::string& id,
              Ostra::Type* type = Ostra::GetType<Tovan::VirtualMachine>()) {
   Update update(new PC::PropertyCollector::ObjectUpdate());
   update->SetKind(kind);
   update->SetObj(Reference(type, id).Get());
   return update;
}

using InventoryTest::Batch;
using InventoryTest::Set;

template <typename T>
void Put(std::ostringstream& out, const char* label, const Pelion::Optional<T>& value) {
   if (value.IsSet()) {
      out << " " << label << "=" << value.GetValue();
   }
}

template <typename T>
void Put(std::ostringstream& out, const char* label, const Csi::TriState<T>& value) {
   // A tri-state that is null still counts as set and prints as "null". An unset one prints
   // nothing, so the expected texts tell "known to be absent" from "not reported".
   if (value.IsSet()) {
      out << " " << label << "=" << Csi::TriStateText(value);
   }
}

void PutFlag(std::ostringstream& out, const char* label, Csi::TriStateFlag flag) {
   // Both true and false are printed, as 1 and 0; only the unset flag is left out. So "standby=0"
   // is a reported value.
   if (Csi::IsFlagSet(flag)) {
      out << " " << label << "=" << int(flag);
   }
}

// Only what the record carries.
std::string Text(const Csi::Notifications::VmStateChange& change) {
   std::ostringstream out;
   out << change.id;
   // A removal carries the path but no id, so its text is just the path and "removed=1".
   if (!change.moId.empty()) {
      out << " moId=" << change.moId;
   }
   PutFlag(out, "removed", change.removed);
   Put(out, "pwr", change.pwrState);
   Put(out, "ftState", change.ftState);
   Put(out, "clean", change.cleanPwrOff);
   Put(out, "cnx", change.cnxState);
   Put(out, "mem", change.memRes);
   Put(out, "cpu", change.cpuRes);
   Put(out, "overhead", change.overhead);
   Put(out, "type", change.vmType);
   Put(out, "pair", change.ftPairCfg);
   PutFlag(out, "cpt", change.isCptFt);
   Put(out, "numCpu", change.numCpu);
   Put(out, "glint", change.GlintCacheReservation);
   // An empty map that is set prints "dvs{}", one that is not set prints nothing. The difference
   // matters: the first says the VM has no such cards, the second that the cards were not
   // reported.
   if (change.dvsSwitchMap.IsSet()) {
      out << " dvs{";
      for (const auto& [key, port] : *change.dvsSwitchMap.GetValue()) {
         out << key << ":" << port.first << "/" << port.second << ";";
      }
      out << "}";
   }
   if (change.vnicResInfo.IsSet()) {
      out << " vnic{";
      for (const auto& [key, nic] : *change.vnicResInfo.GetValue()) {
         // Backing, reservation and switch type: "4000:dvs-1/5/0" is card 4000 on dvs-1 with
         // reservation 5. The type is 0 for a distributed switch card and 1 for an opaque network
         // card.
         out << key << ":" << nic->backingId << "/" << nic->reservation << "/" << nic->switchType
             << ";";
      }
      out << "}";
   }
   if (change.datastoresInUse) {
      out << " ds{";
      // The star marks a datastore flagged as swap only: "ds{ds-1;ds-2*;}" has a disk on ds-1 and
      // none on ds-2.
      for (const auto& [key, swapOnly] : *change.datastoresInUse) {
         out << key->GetText() << (swapOnly ? "*" : "") << ";";
      }
      out << "}";
   }
   return out.str();
}

std::string Text(const Csi::Notifications::VmHeartbeatStateChange& change) {
   std::ostringstream out;
   out << change.id;
   Put(out, "guestHB", change.guestHB);
   Put(out, "appHB", change.appHB);
   Put(out, "tools", change.toolsStatus);
   PutFlag(out, "crashed", change.guestKernelCrashed);
   PutFlag(out, "standby", change.onlineStandby);
   return out.str();
}

std::string Text(const Csi::Notifications::VmAppStateChange& change) {
   std::ostringstream out;
   out << change.id;
   Put(out, "appState", change.appState);
   return out.str();
}

const std::string kDs1 = "/orfs/volumes/ds1";
const std::string kVmA = kDs1 + "/a/a.cfg";

// Runs the monitor without a host or an inventory: the reader is a fake, the posters store texts,
// and `stored` plays the inventory. Notify is called directly and its results are checked as soon
// as it returns.
class HalVmMonitorTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ostra::InitTypes(); }

   void SetUp() override {
      // Several tests match log lines, so the logger must let through everything down to verbose.
      Csi::Inventory::InventoryLogger()->level = Pelion::Service::kLogVerbose;
      // An empty kel section leaves the settings at their defaults, among them the swap-only
      // check, which is on.
      Configure("");
      // This datastore monitor has no reader and drops its changes; it serves only to turn
      // datastore names into paths.
      datastores = new Csi::HalDsMonitor(
          nullptr, [](const Csi::HalDsMonitor::Changes&) {}, false);
      // With these pairs "[ds1] a/a.cfg" resolves to "/orfs/volumes/ds1/a/a.cfg", which is kVmA.
      // Any other name is unknown until a configuration brings its URL.
      datastores->UpdateDatastoreUrls({{"ds1", kDs1}, {"ds2", "/orfs/volumes/ds2"}});
      HalVmMonitor::InventorySide side;
      side.postStateChanges = [this](const HalVmMonitor::StateChanges& changes) {
         std::vector<std::string> texts;
         for (const auto& change : changes) {
            texts.push_back(Text(*change));
         }
         // One entry per call of the poster, so the outer size counts posts and the inner size
         // counts records in a post. The batch test depends on telling the two apart.
         states.push_back(texts);
      };
      side.postHeartbeatChanges = [this](const HalVmMonitor::HeartbeatChanges& changes) {
         std::vector<std::string> texts;
         for (const auto& change : changes) {
            texts.push_back(Text(*change));
         }
         heartbeats.push_back(texts);
      };
      side.postAppChanges = [this](const HalVmMonitor::AppChanges& changes) {
         std::vector<std::string> texts;
         for (const auto& change : changes) {
            texts.push_back(Text(*change));
         }
         applications.push_back(texts);
      };
      side.postInterrupt = [this](const Ref<Csi::Notifications::ExecutionInterrupt>& interrupt) {
         interrupts.push_back(interrupt);
      };
      // An unknown path returns false and leaves `out` alone. Tests put a VM into `stored` when
      // the inventory's view of it should influence the monitor.
      side.getVm = [this](const std::string& path, Ref<Csi::Inventory::Vm>& out) {
         const auto found = stored.find(path);
         if (found == stored.end()) {
            return false;
         }
         out = found->second;
         return true;
      };
      // The monitor keeps the reader's address. Tests may assign a fresh FakeVmReader to the
      // member, since the address stays the same, and the member is declared before the monitor so
      // that it is destroyed after it.
      monitor = new HalVmMonitor(&reader, datastores.Get(), side);
   }

   void TearDown() override { config.reset(); }

   // The configuration with `kelMembers` in its kel section, in place of the one before.
   void Configure(const std::string& kelMembers) {
      // Reset first: with the assignment alone, the new configuration would be built while the old
      // one still lived, and the old one's destructor would run after the new one's constructor.
      config.reset();
      config = std::make_unique<QorTest::StringConfig>("<kel>" + kelMembers + "</kel>");
   }

   // Makes vm-1 known to the monitor, as a powered-off VM at kVmA, and forgets the records.
   void AddVmA() {
      reader.fetched["vm-1"] = Config("[ds1] a/a.cfg");
      // Both maps hold the same object, so a test that alters the cached configuration alters the
      // fetched one too. A test that needs them to differ must replace one entry.
      reader.cached["vm-1"] = reader.fetched["vm-1"];
      reader.runtimes["vm-1"] = Runtime(VirtualMachine::PowerState::poweredOff);
      monitor->Notify(Batch({Object(Kind::enter, "vm-1")}));
      // A failing ASSERT leaves only this helper, not the test that called it.
      ASSERT_EQ(states.size(), 1u);
      Forget();
   }

   // Clears what was recorded, not what is known: the monitor's id map, the reader with its
   // counters, and the stored VMs stay. Counts such as `fetches` therefore run on through a test.
   void Forget() {
      states.clear();
      heartbeats.clear();
      applications.clear();
      interrupts.clear();
      log.Clear();
   }

   // Reason 0 gives the full dump with the id map, which the tests use to look at the map; reason
   // 1 gives an empty text.
   std::string DumpText(int32_t reason = 0) {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      monitor->Dump(*writer, reason);
      return writer->GetString();
   }

   FakeVmReader reader;
   Ref<Csi::HalDsMonitor> datastores;
   Ref<HalVmMonitor> monitor;
   std::map<std::string, Ref<Csi::Inventory::Vm>> stored;
   std::vector<std::vector<std::string>> states;
   std::vector<std::vector<std::string>> heartbeats;
   std::vector<std::vector<std::string>> applications;
   std::vector<Ref<Csi::Notifications::ExecutionInterrupt>> interrupts;
   std::unique_ptr<QorTest::StringConfig> config;
   KelTest::DefaultLogCapture log;
};

TEST_F(HalVmMonitorTest, ANewVmIsReadInFullAndItsOwnChangeSetIsNotLookedAt) {
   // Four devices for four outcomes. Card 4000 has a port group and is listed in both maps; 4001
   // has none, so it is missing from the dvs map but is in the vnic map with reservation 0. Card
   // 4002 sits on an opaque network and appears in the vnic map alone; the disk matters for the
   // datastores.
   Ref<Tovan::Vm::ConfigInfo> config =
       Config("[ds1] a/a.cfg",
              {DvsCard(4000, "dvs-1", std::string("pg-1"), (long long)(0x100000005LL)),
               DvsCard(4001, "dvs-1", {}, {}), OpaqueCard(4002, "opaque-7"), Disk(2000, "ds-1")});
   config->SetCpuAllocation(Allocation((long long)(500)).Get());
   // An allocation without a reservation gives "mem=null", next to the CPU's plain 500.
   config->SetMemoryAllocation(Allocation({}).Get());
   // The first path is this VM, so the second is the pair. The two lie in different directories,
   // which is what makes cpt=1.
   config->SetFtInfo(FtInfo(1, {"[ds1] a/a.cfg", "[ds2] b/b.cfg"}).Get());
   // One byte, reported as 1: the reservation is rounded up to whole mebibytes.
   config->SetGlintCacheReservation(1);
   Ref<Tovan::Vm::ConfigInfo::DatastoreUrl> url(new Tovan::Vm::ConfigInfo::DatastoreUrl());
   url->SetName("ds3");
   url->SetUrl("/orfs/volumes/ds3/");
   Ref<Ostra::DataArray<Tovan::Vm::ConfigInfo::DatastoreUrl>> urls(
       new Ostra::DataArray<Tovan::Vm::ConfigInfo::DatastoreUrl>());
   urls->Append(url.Get());
   config->SetDatastoreUrl(urls.Get());
   reader.fetched["vm-1"] = config;
   Ref<Tovan::Vm::RuntimeInfo> runtime = Runtime(VirtualMachine::PowerState::poweredOn);
   runtime->SetFaultToleranceState(VirtualMachine::FaultToleranceState::running);
   runtime->SetCleanPowerOff(false);
   reader.runtimes["vm-1"] = runtime;
   // The VM is powered on and its configuration has no initial overhead, so the monitor must ask
   // the host and take this 77.
   reader.queriedOverhead = int64_t(77);
   reader.heartbeat.guestHeartbeat = Tovan::ManagedEntity::Status::green;
   reader.heartbeat.appHeartbeat = std::string("appStatusRed");
   reader.heartbeat.toolsStatus = Tovan::Vm::GuestInfo::ToolsStatus::toolsOk;
   reader.heartbeat.appState = std::string("appStateNeedReset");
   Ref<Tovan::Vm::StorageInfo> storage(new Tovan::Vm::StorageInfo());
   // The VM's one disk is on ds-1, so ds-2 comes out as swap only.
   storage->SetPerDatastoreUsage(Usage({"ds-1", "ds-2"}).Get());
   reader.storages["vm-1"] = storage;

   // A modify of an unknown id is an addition; its change set would flag other records.
   Update update = Object(Kind::modify, "vm-1");
   // Neither change may show up: the expected record has cpu=500 from the configuration, not 9,
   // and the heartbeat record has no standby flag.
   Set(update, "config.cpuAllocation.reservation", Box<long long>(9).Get());
   Set(update, "runtime.onlineStandby", Ostra::GetBoxedBool(true));
   // An object that is not a VM. It stands first in the batch to show that skipping it does not
   // stop the rest.
   Update host = Object(Kind::enter, "host-1", Ostra::GetType<Tovan::Datastore>());
   monitor->Notify(Batch({host, update}));

   ASSERT_EQ(states.size(), 1u);
   EXPECT_EQ(states[0],
             std::vector<std::string>{
                 kVmA +
                 " moId=vm-1 pwr=0 ftState=5 clean=false cnx=0 mem=null cpu=500 "
                 "overhead=77 type=0 pair=/orfs/volumes/ds2/b/b.cfg cpt=1 numCpu=2 glint=1 "
                 "dvs{4000:pg-1/dvs-1;} vnic{4000:dvs-1/5/0;4001:dvs-1/0/0;4002:opaque-7/0/1;} "
                 "ds{ds-1;ds-2*;}"});
   EXPECT_EQ(heartbeats,
             (std::vector<std::vector<std::string>>{{kVmA + " guestHB=1 appHB=2 tools=3"}}));
   EXPECT_EQ(applications, (std::vector<std::vector<std::string>>{{kVmA + " appState=2"}}));
   EXPECT_TRUE(
       log.Contains("[HalVmMonitor::Notify] Adding new vm: vmPath=" + kVmA + ", moId=vm-1"));
   // The URL was given with a trailing slash and the resolved path has a single one.
   EXPECT_EQ(datastores->ResolveDsPath("[ds3] x", false), "/orfs/volumes/ds3/x")
       << "the configuration's URL pairs reach the datastore monitor";
   EXPECT_EQ(DumpText(), "\nHalVmMonitor state\nmoIdToPath (1)\n\tvm-1 -> " + kVmA + "\n");
   EXPECT_EQ(DumpText(1), "") << "a short dump";

   // Known now: the next update reports only what changed.
   Forget();
   Update change = Object(Kind::modify, "vm-1");
   Set(change, "runtime.onlineStandby", Ostra::GetBoxedBool(true));
   monitor->Notify(Batch({change}));
   EXPECT_TRUE(states.empty());
   EXPECT_EQ(heartbeats, (std::vector<std::vector<std::string>>{{kVmA + " standby=1"}}));
   EXPECT_TRUE(applications.empty());
}

TEST_F(HalVmMonitorTest, ANewVmWithoutAllocationsOrFlashKeepsThoseFieldsUnset) {
   reader.fetched["vm-1"] = Config("[ds1] a/a.cfg");
   // Suspended prints as pwr=1, the same number as powered off.
   reader.runtimes["vm-1"] = Runtime(VirtualMachine::PowerState::suspended);
   monitor->Notify(Batch({Object(Kind::enter, "vm-1")}));
   ASSERT_EQ(states.size(), 1u);
   // No mem, cpu, glint or pair at all: an addition leaves missing values unset. A configuration
   // change of a known VM writes null and zero instead, since there an older value may have to be
   // replaced.
   EXPECT_EQ(states[0], std::vector<std::string>{kVmA + " moId=vm-1 pwr=1 cnx=0 type=3 numCpu=2 "
                                                        "dvs{} vnic{}"});
   EXPECT_EQ(reader.overheadQueries, 0) << "no overhead for a VM that is not running";
   EXPECT_EQ(heartbeats, (std::vector<std::vector<std::string>>{{kVmA + " guestHB=0"}}));
   // An addition queues an application record even when no state is known, and it then holds the
   // path alone.
   EXPECT_EQ(applications, (std::vector<std::vector<std::string>>{{kVmA}}));
}

TEST_F(HalVmMonitorTest, AVmThatCannotBeReadIsIgnoredAndTriedAgainWithItsNextUpdate) {
   struct Case {
      const char* name;
      std::function<void(FakeVmReader&)> arrange;
      std::string message;
   };
   // Each row breaks one read of vm-1. The summary row also drops the configuration: the fetch
   // then gives null without failing, and the path has to come from the summary, whose read
   // throws. The last two rows have a configuration whose path cannot be resolved.
   const Case cases[] = {
       {"config", [](FakeVmReader& r) { r.failFetch = {"vm-1"}; },
        "[HalVmMonitor::HandleVmAdd] Failed to get config for vm vm-1: "},
       {"heartbeat", [](FakeVmReader& r) { r.failHeartbeat = {"vm-1"}; },
        "[HalVmMonitor::HandleVmAdd] Failed to get heartbeat status for vm vm-1 (" + kVmA + "): "},
       {"storage", [](FakeVmReader& r) { r.failStorage = {"vm-1"}; },
        "Failed to get storage info for vm vm-1 (" + kVmA + "): "},
       {"summary",
        [](FakeVmReader& r) {
           r.fetched.erase("vm-1");
           r.failSummary = {"vm-1"};
        },
        "[HalVmMonitor::GetVmCfgPath] Failed to get summary for vm vm-1: "},
       {"unknown datastore", [](FakeVmReader& r) { r.fetched["vm-1"] = Config("[gone] a/a.cfg"); },
        "[HalVmMonitor::GetVmCfgPath] Unable to determine cfg path for vm-1 - ignoring vm"},
       {"no brackets", [](FakeVmReader& r) { r.fetched["vm-1"] = Config("a/a.cfg"); },
        "[HalVmMonitor::GetVmCfgPath] Unable to determine cfg path for vm-1 - ignoring vm"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Assigned in place, so the monitor's pointer to the reader stays good while the failures of
      // the last row are gone.
      reader = FakeVmReader();
      reader.fetched["vm-1"] = Config("[ds1] a/a.cfg");
      c.arrange(reader);
      Forget();
      reader.fetched["vm-2"] = Config("[ds1] b/b.cfg");
      // vm-1 comes first, so vm-2 is reached only if the failure ends just the one VM's work and
      // not the batch.
      monitor->Notify(Batch({Object(Kind::enter, "vm-1"), Object(Kind::enter, "vm-2")}));
      EXPECT_TRUE(log.Contains(c.message)) << log.Text();
      ASSERT_EQ(states.size(), 1u) << "the other VM of the batch goes on";
      ASSERT_EQ(states[0].size(), 1u);
      // Compares the first part of the record, the directory plus the six characters "/b/b.c"; the
      // rest of the record is not the subject here.
      EXPECT_EQ(states[0][0].substr(0, kDs1.size() + 6), kDs1 + "/b/b.c");
      // With the host agent answering again, the VM's next update adds it.
      reader = FakeVmReader();
      reader.fetched["vm-1"] = Config("[ds1] a/a.cfg");
      Forget();
      // A modify, not an enter: since the failed addition left no entry in the id map, the VM
      // counts as unknown and is read in full.
      monitor->Notify(Batch({Object(Kind::modify, "vm-1")}));
      ASSERT_EQ(states.size(), 1u);
      EXPECT_EQ(states[0][0].substr(0, kVmA.size() + 10), kVmA + " moId=vm-1");
      // Empties the id map, so that vm-1 and vm-2 are new again in the next row.
      monitor->Clear();
   }
}

TEST_F(HalVmMonitorTest, ARemovalForgetsTheVmAndAnUnknownOneInterruptsTheExecution) {
   AddVmA();
   // A known and an unknown id in one batch take different ways: vm-1 becomes a removal record,
   // vm-9 an interrupt.
   monitor->Notify(Batch({Object(Kind::leave, "vm-1"), Object(Kind::leave, "vm-9")}));
   EXPECT_EQ(states, (std::vector<std::vector<std::string>>{{kVmA + " removed=1"}}));
   EXPECT_TRUE(heartbeats.empty());
   ASSERT_EQ(interrupts.size(), 1u);
   // The path would have come from the id map, which has no entry for vm-9, so the interrupt can
   // name the VM by id alone.
   EXPECT_EQ(interrupts[0]->vmPath, "");
   EXPECT_EQ(interrupts[0]->moId, "vm-9");
   EXPECT_EQ(interrupts[0]->removed, Csi::kFlagTrue);
   EXPECT_TRUE(log.Contains("[HalVmMonitor::HandleVmRemoval] vm vm-9 is not in inventory"));
   EXPECT_EQ(DumpText(), "\nHalVmMonitor state\nmoIdToPath (0)\n");

   // Removed twice: the second is of an unknown id and queues nothing.
   Forget();
   monitor->Notify(Batch({Object(Kind::leave, "vm-1")}));
   EXPECT_TRUE(states.empty());
   // Forget cleared the earlier interrupt, so this one is new: after its removal vm-1 is treated
   // just as vm-9 was.
   EXPECT_EQ(interrupts.size(), 1u);
}

TEST_F(HalVmMonitorTest, EachChangedPropertyGoesToTheFirstMatchingStep) {
   // Carries two values, yet the "guest" row expects only appHB=1: the step for the whole guest
   // object does not report its tools status.
   Ref<Tovan::Vm::GuestInfo> guest(new Tovan::Vm::GuestInfo());
   guest->SetAppHeartbeatStatus("appStatusGreen");
   guest->SetToolsStatus(Tovan::Vm::GuestInfo::ToolsStatus::toolsOld);
   // Powered off, orphaned and cleanly stopped print as "pwr=1 clean=true cnx=2". The fault
   // tolerance state is unset and so is not in the text.
   Ref<Tovan::Vm::RuntimeInfo> runtime = Runtime(VirtualMachine::PowerState::poweredOff);
   runtime->SetConnectionState(VirtualMachine::ConnectionState::orphaned);
   runtime->SetCleanPowerOff(true);
   struct Case {
      const char* path;
      Ref<Ostra::Any> value;
      // Empty: that record is not queued.
      std::string state;
      std::string heartbeat;
      std::string application;
   };
   const std::string a = kVmA;
   const std::string aId = kVmA + " moId=vm-1";
   // Three outcomes need telling apart. An empty text means no record was queued. A text with just
   // path and id means the step queued a record without adding a value, as for a null
   // "config.cpuAllocation.limit". The word "null" means the property was reported as gone: a null
   // "config.cpuAllocation" gives cpu=null, while an allocation lacking its reservation queues
   // nothing.
   const Case cases[] = {
       {"config.cpuAllocation", Allocation((long long)(7)), aId + " cpu=7", "", ""},
       {"config.cpuAllocation", Allocation({}), "", "", ""},
       {"config.memoryAllocation.reservation", Box<long long>(1LL << 31), aId + " mem=2147483648",
        "", ""},
       {"config.cpuAllocation.limit", Box<long long>(3), "", "", ""},
       {"config.cpuAllocation.limit", nullptr, aId, "", ""},
       {"config.cpuAllocation", nullptr, aId + " cpu=null", "", ""},
       {"config.memoryAllocation.reservation", nullptr, aId + " mem=null", "", ""},
       {"runtime.onlineStandby", Ostra::GetBoxedBool(false), "", a + " standby=0", ""},
       {"runtime.onlineStandby", nullptr, "", "", ""},
       {"runtime", runtime, aId + " pwr=1 clean=true cnx=2", "", ""},
       {"runtime", nullptr, "", "", ""},
       {"runtime.powerState", Box(VirtualMachine::PowerState::suspended), aId + " pwr=1", "", ""},
       {"runtime.powerState", nullptr, "", "", ""},
       {"runtime.faultToleranceState", Box(VirtualMachine::FaultToleranceState::needSecondary),
        aId + " ftState=3", "", ""},
       {"runtime.faultToleranceState", nullptr, "", "", ""},
       {"runtime.cleanPowerOff", nullptr, aId + " clean=null", "", ""},
       {"runtime.connectionState", Box(VirtualMachine::ConnectionState::inaccessible),
        aId + " cnx=3", "", ""},
       {"runtime.connectionState", Box<std::string>("connected"), "", "", ""},
       {"runtime.host", nullptr, "", "", ""},
       {"config.ftInfo", nullptr, aId + " type=3 pair=null", "", ""},
       {"config.ftInfo", Box<int32_t>(1), aId, "", ""},
       {"config.ftInfo", FtInfo(2, {"[ds1] a/a.cfg", "[ds1] a/b.cfg"}),
        aId + " type=1 pair=" + kDs1 + "/a/b.cfg cpt=0", "", ""},
       {"config.ftInfo", FtInfo(1, {"[ds1] a/a.cfg"}), "", "", ""},
       {"config.ftInfo.role", Box<int32_t>(2), aId + " type=1", "", ""},
       {"config.ftInfo.role", nullptr, "", "", ""},
       {"config.ftInfo.instanceUuids", nullptr, aId, "", ""},
       {"config.ftInfo.configPaths", Strings({"[ds1] a/a.cfg", "[ds1] a/b.cfg"}),
        aId + " pair=" + kDs1 + "/a/b.cfg", "", ""},
       {"config.ftInfo.configPaths", nullptr, "", "", ""},
       {"config.name", nullptr,
        aId + " mem=null cpu=null overhead=0 numCpu=2 glint=0 dvs{} "
              "vnic{}",
        "", ""},
       {"config", nullptr, "", "", ""},
       {"guestHeartbeatStatus", Box(Tovan::ManagedEntity::Status::red), "", a + " guestHB=3", ""},
       {"guestHeartbeatStatus", nullptr, "", a + " guestHB=0", ""},
       {"guest.guestKernelCrashed", Ostra::GetBoxedBool(true), "", a + " crashed=1", ""},
       {"guest.guestKernelCrashed", nullptr, "", "", ""},
       {"guest.toolsStatus", Box(Tovan::Vm::GuestInfo::ToolsStatus::toolsNotRunning), "",
        a + " tools=1", ""},
       {"guest.toolsStatus", Box<int32_t>(1), "", "", ""},
       {"guest.toolsStatus", nullptr, "", "", ""},
       {"guest.appHeartbeatStatus", Box<std::string>("appStatusGray"), "", a + " appHB=0", ""},
       {"guest.appHeartbeatStatus", Box<std::string>(""), "", "", ""},
       {"guest.appHeartbeatStatus", Box<std::string>("appStatusBlue"), "", "", ""},
       {"guest.appState", Box<std::string>("appStateOk"), "", "", a + " appState=1"},
       {"guest.appState", Box<std::string>("appStateLost"), "", "", ""},
       {"guest", guest, "", a + " appHB=1", ""},
       {"guest", nullptr, "", "", ""},
       {"guest.ipAddress", nullptr, "", "", ""},
       {"storage.perDatastoreUsage", Usage({"ds-9"}), aId + " ds{ds-9*;}", "", ""},
       {"storage.perDatastoreUsage", nullptr, "", "", ""},
       {"storage.perDatastoreUsage", Box<int32_t>(4), "", "", ""},
       {"storage", Usage({"ds-9"}), "", "", ""},
       {"summary.config.name", nullptr, "", "", ""},
   };
   AddVmA();
   reader.queriedOverhead.Reset();
   // The "config.name" row makes the monitor work out the whole configuration again, overhead
   // included; the failing query is where its overhead=0 comes from.
   reader.failOverhead = true;
   // All rows run against one monitor and one known VM. That works because a record carries only
   // what its own update changed, so nothing of an earlier row shows in a later one.
   for (const Case& c : cases) {
      // Many rows share a path and differ in the value, so the row's index is added to tell them
      // apart in a failure message.
      SCOPED_TRACE(std::string(c.path) + " #" + std::to_string(&c - cases));
      Forget();
      Update update = Object(Kind::modify, "vm-1");
      Set(update, c.path, c.value.Get());
      monitor->Notify(Batch({update}));
      // For an empty text the expectation is no post at all, which is stricter than a post of an
      // empty list.
      const auto Only = [](const std::string& text) {
         return text.empty() ? std::vector<std::vector<std::string>>{}
                             : std::vector<std::vector<std::string>>{{text}};
      };
      EXPECT_EQ(states, Only(c.state));
      EXPECT_EQ(heartbeats, Only(c.heartbeat));
      EXPECT_EQ(applications, Only(c.application));
   }
   Forget();
   // Four values the monitor refuses, together in one update. Each leaves its own log line, so a
   // refused value does not keep the following changes from being looked at, and none of them
   // throws.
   Update update = Object(Kind::modify, "vm-1");
   Set(update, "guest.toolsStatus", Box<int32_t>(1).Get());
   Set(update, "guest.appHeartbeatStatus", Box<std::string>("appStatusBlue").Get());
   Set(update, "guest.appState", Box<std::string>("").Get());
   Set(update, "runtime.connectionState", Box<std::string>("connected").Get());
   monitor->Notify(Batch({update}));
   EXPECT_TRUE(log.Contains("[HalVmMonitor::HandleTpxtoolsStatusChange] Ignoring invalid tools "
                            "status: int, propPath: guest.toolsStatus, VmId: vm-1, cfgPath: " +
                            kVmA));
   EXPECT_TRUE(log.Contains("[HalVmMonitor::HandleVmAppHeartbeatChange] Ignoring invalid app "
                            "heartbeat status: appStatusBlue"));
   EXPECT_TRUE(log.Contains("[HalVmMonitor::HandleVmAppStateChange] Ignoring empty app state"));
   EXPECT_TRUE(log.Contains("[VmStateChange::HandleVmConnectionState<T>] Connection state update "
                            "is corrupted (not ENUM). Ingore"));
}

TEST_F(HalVmMonitorTest, OneBatchQueuesOneListPerRecordKind) {
   AddVmA();
   reader.fetched["vm-2"] = Config("[ds1] b/b.cfg");
   Update first = Object(Kind::modify, "vm-1");
   Set(first, "config.cpuAllocation.reservation", Box<long long>(1).Get());
   Set(first, "config.memoryAllocation.reservation", Box<long long>(2).Get());
   Set(first, "guest.toolsStatus", Box(Tovan::Vm::GuestInfo::ToolsStatus::toolsOk).Get());
   Set(first, "guestHeartbeatStatus", Box(Tovan::ManagedEntity::Status::yellow).Get());
   // Changes to a known VM together with the addition of another: both VMs' records must share one
   // post per kind.
   monitor->Notify(Batch({first, Object(Kind::enter, "vm-2")}));
   ASSERT_EQ(states.size(), 1u);
   ASSERT_EQ(states[0].size(), 2u);
   // The two allocation changes are merged into one record. The order in the text is that of the
   // Text function, not of the changes.
   EXPECT_EQ(states[0][0], kVmA + " moId=vm-1 mem=2 cpu=1");
   ASSERT_EQ(heartbeats.size(), 1u);
   // The tools status and the guest heartbeat of vm-1 are merged as well; the fresh vm-2, about
   // which the reader has no status, reports 0.
   EXPECT_EQ(heartbeats[0],
             (std::vector<std::string>{kVmA + " guestHB=2 tools=3", kDs1 + "/b/b.cfg guestHB=0"}));
   // vm-1 is missing here because none of its changes concerned the application state; vm-2 has a
   // record because it was added.
   EXPECT_EQ(applications, (std::vector<std::vector<std::string>>{{kDs1 + "/b/b.cfg"}}));
}

TEST_F(HalVmMonitorTest, AQuestionInterruptsTheExecutionOnlyForAVmTheInventoryHolds) {
   AddVmA();
   Ref<Tovan::Vm::QuestionInfo> question(new Tovan::Vm::QuestionInfo());
   question->SetId("q-1");
   Update update = Object(Kind::modify, "vm-1");
   Set(update, "runtime.question", question.Get());
   // `stored` is still empty, so the question is logged and dropped although the monitor itself
   // knows the VM. The inventory's view decides, not the id map.
   monitor->Notify(Batch({update}));
   EXPECT_TRUE(interrupts.empty());
   EXPECT_TRUE(states.empty()) << "a question never flags the record";
   EXPECT_TRUE(log.Contains("[HandleVmQuestion] Vm " + kVmA + " does not exist in the inventory"));

   stored[kVmA] = new Csi::Inventory::Vm(kVmA);
   monitor->Notify(Batch({update}));
   ASSERT_EQ(interrupts.size(), 1u);
   EXPECT_EQ(interrupts[0]->vmPath, kVmA);
   // The interrupt must carry the same question object, not a copy: the pointers are compared.
   EXPECT_EQ(interrupts[0]->question.Get(), question.Get());
   EXPECT_TRUE(states.empty());
}

TEST_F(HalVmMonitorTest, APoweredOnReportComputesTheOverheadUnlessTheVmRunsAlready) {
   AddVmA();
   reader.queriedOverhead = int64_t(300);
   // Sends one changed property and gives the text of the first state record, or an empty string
   // when none was queued. It calls Forget first, so the log checks further down see just the
   // latest report.
   const auto Report = [this](const char* path, Ostra::Any* value) {
      Forget();
      Update update = Object(Kind::modify, "vm-1");
      Set(update, path, value);
      monitor->Notify(Batch({update}));
      return states.empty() ? std::string() : states[0][0];
   };
   const Ref<Tovan::Vm::RuntimeInfo> on = Runtime(VirtualMachine::PowerState::poweredOn);
   const Ref<Ostra::Any> onState = Box(VirtualMachine::PowerState::poweredOn);
   // Unknown to the inventory: computed.
   EXPECT_EQ(Report("runtime", on.Get()), kVmA + " moId=vm-1 pwr=0 cnx=0 overhead=300");
   EXPECT_EQ(Report("runtime.powerState", onState.Get()), kVmA + " moId=vm-1 pwr=0 overhead=300");

   Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm(kVmA));
   // Both power states are set to on, so the overhead is left out whichever of the two the monitor
   // reads. The steps below then change one at a time.
   vm->localPowerState = int32_t(Csi::Inventory::kPoweredOn);
   vm->powerState = Csi::Inventory::kPoweredOn;
   stored[kVmA] = vm;
   EXPECT_EQ(Report("runtime", on.Get()), kVmA + " moId=vm-1 pwr=0 cnx=0");
   EXPECT_EQ(Report("runtime.powerState", onState.Get()), kVmA + " moId=vm-1 pwr=0");

   // The whole record reads the local power state, the single property the cluster's.
   vm->localPowerState = int32_t(Csi::Inventory::kPoweredOff);
   EXPECT_EQ(Report("runtime", on.Get()), kVmA + " moId=vm-1 pwr=0 cnx=0 overhead=300");
   EXPECT_EQ(Report("runtime.powerState", onState.Get()), kVmA + " moId=vm-1 pwr=0");
   // With the local state unset and the other one off, the two reports swap: the whole record adds
   // no overhead, so an unset local state does not count as off, and the single property now
   // computes 300.
   vm->localPowerState.Reset();
   vm->powerState = Csi::Inventory::kPoweredOff;
   EXPECT_EQ(Report("runtime", on.Get()), kVmA + " moId=vm-1 pwr=0 cnx=0");
   EXPECT_EQ(Report("runtime.powerState", onState.Get()), kVmA + " moId=vm-1 pwr=0 overhead=300");

   // The configuration's own figure wins; a failing query gives 0; no cached configuration
   // gives nothing.
   stored.clear();
   Ref<Tovan::Vm::ConfigInfo::OverheadInfo> initial(new Tovan::Vm::ConfigInfo::OverheadInfo());
   // The query would still answer 300; the expected 4096 shows that the configuration is looked at
   // first.
   initial->SetInitialMemoryReservation(4096);
   reader.cached["vm-1"]->SetInitialOverhead(initial.Get());
   EXPECT_EQ(Report("runtime", on.Get()), kVmA + " moId=vm-1 pwr=0 cnx=0 overhead=4096");
   // Taking the figure away again sends the monitor back to the query, which now fails.
   reader.cached["vm-1"]->SetInitialOverhead(nullptr);
   reader.failOverhead = true;
   EXPECT_EQ(Report("runtime", on.Get()), kVmA + " moId=vm-1 pwr=0 cnx=0 overhead=0");
   EXPECT_TRUE(log.Contains("[CalcVmStaticMemOverhead] Failed to get static mem overhead for vm " +
                            kVmA + ": "));
   EXPECT_TRUE(log.Contains("host busy). Setting to 0"));
   // `fetched` still has the configuration, yet no overhead is reported: this calculation uses the
   // cached one and does not fetch. The field stays unset, unlike the 0 of a failing query.
   reader.cached.clear();
   EXPECT_EQ(Report("runtime", on.Get()), kVmA + " moId=vm-1 pwr=0 cnx=0");
   EXPECT_TRUE(log.Contains("because the vm config is missing."));
}

TEST_F(HalVmMonitorTest, AConfigurationChangeFillsMissingValuesWithNullAndZero) {
   AddVmA();
   struct Case {
      long long bytes;
      int64_t mib;
   };
   // Bytes are rounded up to mebibytes: 1 gives 1, 1048576 is exactly 1, and one byte more gives
   // 2.
   for (const Case c : {Case{1, 1}, Case{1048576, 1}, Case{1048577, 2}}) {
      // The path in this configuration points elsewhere on purpose; a known VM is identified by
      // its id and keeps the path from the id map.
      Ref<Tovan::Vm::ConfigInfo> config = Config("[ds2] elsewhere/x.cfg");
      config->SetGlintCacheReservation(c.bytes);
      config->SetCpuAllocation(Allocation((long long)(10)).Get());
      Forget();
      Update update = Object(Kind::modify, "vm-1");
      Set(update, "config", config.Get());
      monitor->Notify(Batch({update}));
      ASSERT_EQ(states.size(), 1u);
      // The memory allocation is missing and becomes null. No overhead appears, because the fake's
      // query succeeds without giving a figure.
      EXPECT_EQ(states[0][0], kVmA + " moId=vm-1 mem=null cpu=10 numCpu=2 glint=" +
                                  std::to_string(c.mib) + " dvs{} vnic{}")
          << "the path stays the one the VM was added under";
   }
}

TEST_F(HalVmMonitorTest, AConfigurationWithoutHardwareGivesEmptyCardMapsAndNoCpuCount) {
   Ref<Tovan::Vm::ConfigInfo> bare = Config("[ds1] a/a.cfg");
   // Removes the hardware object itself, not just its devices, so both the CPU count and the card
   // list have nothing to read from.
   bare->SetHardware(nullptr);
   reader.fetched["vm-1"] = bare;
   monitor->Notify(Batch({Object(Kind::enter, "vm-1")}));
   ASSERT_EQ(states.size(), 1u);
   // The card maps are set but empty, while numCpu is left out: without hardware the count is
   // unknown, and no 0 is made up for it.
   EXPECT_EQ(states[0][0], kVmA + " moId=vm-1 type=3 dvs{} vnic{}");
   Forget();
   Update update = Object(Kind::modify, "vm-1");
   Set(update, "config", bare.Get());
   monitor->Notify(Batch({update}));
   ASSERT_EQ(states.size(), 1u);
   // The same configuration as a change now adds mem=null, cpu=null and glint=0. It works although
   // `cached` has no entry, as the values come from the update.
   EXPECT_EQ(states[0][0], kVmA + " moId=vm-1 mem=null cpu=null glint=0 dvs{} vnic{}");
}

TEST_F(HalVmMonitorTest, FtPairAndDirectoryRules) {
   // `path` is the VM asking, `entries` the configured pair, `pair` the expected answer or empty
   // for none, `cpt` the flag from the same entries, and `message` a part of the expected log line
   // or empty.
   struct Case {
      const char* name;
      std::string path;
      std::vector<std::string> entries;
      std::string pair;
      Csi::TriStateFlag cpt;
      const char* message;
   };
   const std::string b = kDs1 + "/b";
   // With both entries in one directory the pair is this VM's own path with the file name
   // exchanged, so the datastore name is not resolved: "[other]" is unknown and still works.
   // Directories that differ more than by case set the flag, and there the other entry is resolved
   // by its datastore, "[ds2] b/b.cfg" to "/orfs/volumes/ds2/b/b.cfg".
   const Case cases[] = {
       {"same directory: the last A becomes B",
        kDs1 + "/A/x/A.cfg",
        {"[ds1] A/x/A.cfg", "[ds1] A/x/B.cfg"},
        kDs1 + "/A/x/B.cfg",
        Csi::kFlagFalse,
        ""},
       {"same directory, matching the second",
        kDs1 + "/a/b.cfg",
        {"[other] a/a.cfg", "[other] a/b.cfg"},
        kDs1 + "/a/a.cfg",
        Csi::kFlagFalse,
        ""},
       {"same directory, no match",
        kDs1 + "/a/z.cfg",
        {"[ds1] a/a.cfg", "[ds1] a/b.cfg"},
        "",
        Csi::kFlagFalse,
        "Invalid configPathArray: no match for "},
       {"directories by case only",
        kDs1 + "/a/a.cfg",
        {"[ds1] a/a.cfg", "[ds1] A/b.cfg"},
        kDs1 + "/A/b.cfg",
        Csi::kFlagFalse,
        ""},
       {"different datastores",
        kDs1 + "/a/a.cfg",
        {"[ds2] b/b.cfg", "[ds1] a/a.cfg"},
        "/orfs/volumes/ds2/b/b.cfg",
        Csi::kFlagTrue,
        ""},
       {"different directories, neither is this VM",
        kDs1 + "/c/c.cfg",
        {"[ds1] a/a.cfg", "[ds2] b/b.cfg"},
        "",
        Csi::kFlagTrue,
        ""},
       {"unparsable entry",
        kDs1 + "/a/a.cfg",
        {"[ds1] a/a.cfg", "ds2 b/b.cfg"},
        "",
        Csi::kFlagTrue,
        "Exception parsing configPathArray for VM "},
       {"identical",
        kDs1 + "/a/a.cfg",
        {"[ds1] a/a.cfg", "[ds1] a/a.cfg"},
        "",
        Csi::kFlagFalse,
        "Invalid configPathArray: identical path [ds1] a/a.cfg"},
       {"empty entry",
        kDs1 + "/a/a.cfg",
        {"", "[ds1] a/a.cfg"},
        "",
        Csi::kFlagTrue,
        "Invalid configPathArray with empty path: (, [ds1] a/a.cfg)"},
       {"one entry",
        kDs1 + "/a/a.cfg",
        {"[ds1] a/a.cfg"},
        "",
        Csi::kFlagUnset,
        "Invalid configPathArray: less than two elements."},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      log.Clear();
      // Filled beforehand, so that the cases without a pair prove the output is cleared and not
      // just left alone.
      std::string pair = "stale";
      Ref<Tovan::Vm::FaultToleranceConfigInfo> ft = FtInfo(2, c.entries);
      // The return value and the text must agree: true goes with a pair, false with an empty
      // string.
      EXPECT_EQ(monitor->GetFtPairConfigPath(c.path, ft->GetConfigPaths(), pair), !c.pair.empty());
      EXPECT_EQ(pair, c.pair);
      EXPECT_EQ(monitor->GetIsCptFtFromFtInfo(c.path, ft.Get()), c.cpt);
      if (*c.message != '\0') {
         EXPECT_TRUE(log.Contains(c.message)) << log.Text();
      } else {
         // Rows without a message must be silent too, including the one where neither entry is
         // this VM: finding no pair there is not reported as an error.
         EXPECT_EQ(log.Count("[HalVmMonitor::GetFtPairConfigPath]"), 0) << log.Text();
      }
   }
   Ref<Csi::Notifications::VmStateChange> made(new Csi::Notifications::VmStateChange());
   Csi::Notifications::VmStateChange& state = *made;
   // No fault tolerance at all is a valid answer: the call succeeds, sets the type to non-FT and
   // leaves the pair unset.
   EXPECT_TRUE(monitor->ApplyFtInfo(kVmA, nullptr, state));
   EXPECT_EQ(state.vmType, Pelion::Optional<int32_t>(Csi::Inventory::kNonFt));
   EXPECT_FALSE(state.ftPairCfg.IsSet());
   // With a single entry the result is false, but the role has already been written to the record.
   // The property table shows the effect of the false: the same value queues no record.
   EXPECT_FALSE(monitor->ApplyFtInfo(kVmA, FtInfo(1, {"[ds1] a/a.cfg"}).Get(), state));
   EXPECT_EQ(state.vmType, Pelion::Optional<int32_t>(Csi::Inventory::kFtPrimary));
}

TEST_F(HalVmMonitorTest, DatastoresWithoutADiskAreMarkedWhileTheCheckIsOn) {
   AddVmA();
   const auto Report = [this]() {
      Forget();
      Update update = Object(Kind::modify, "vm-1");
      Set(update, "storage.perDatastoreUsage", Usage({"ds-1", "ds-2"}).Get());
      monitor->Notify(Batch({update}));
      return states.empty() ? std::string() : states[0][0];
   };
   const std::string head = kVmA + " moId=vm-1 ";
   // The network card is there to show that only disks count as use of a datastore; the list may
   // hold devices of other kinds.
   reader.cached["vm-1"] = Config("[ds1] a/a.cfg", {Disk(1, "ds-1"), OpaqueCard(2, "n")});
   EXPECT_EQ(Report(), head + "ds{ds-1;ds-2*;}");
   // The count is still that of AddVmA, so the cached configuration was enough here.
   EXPECT_EQ(reader.fetches, 1) << "only the first addition fetched";

   // Not cached: fetched; not fetchable: every datastore counts as swap only.
   reader.fetched["vm-1"] = reader.cached["vm-1"];
   reader.cached.clear();
   EXPECT_EQ(Report(), head + "ds{ds-1;ds-2*;}");
   EXPECT_EQ(reader.fetches, 2);
   reader.failFetch = {"vm-1"};
   // Without any configuration no disk can be found, so both datastores get the mark and the
   // report is still sent.
   EXPECT_EQ(Report(), head + "ds{ds-1*;ds-2*;}");
   EXPECT_TRUE(log.Contains("[HalVmMonitor::HandleVmDatastoresChange] Failed to get config for vm "
                            "vm-1 : "));
   EXPECT_TRUE(log.Contains("no config)Skipping the check for swap datastores"));

   reader.failFetch.clear();
   // Changed after the monitor was made and effective at the next report, so the setting is read
   // when needed and not kept from the start.
   Configure("<enableSwapOnlyCheck>false</enableSwapOnlyCheck>");
   // With the check off both are marked even though ds-1 holds a disk. The marks say "no disk
   // known" here, not "none there".
   EXPECT_EQ(Report(), head + "ds{ds-1*;ds-2*;}");
   EXPECT_EQ(reader.fetches, 3) << "the check off reads no configuration";

   // An entry without its datastore fails the report.
   Ref<Ostra::DataArray<Tovan::Vm::StorageInfo::UsageOnDatastore>> broken = Usage({"ds-1"});
   Ref<Tovan::Vm::StorageInfo::UsageOnDatastore> bare(
       new Tovan::Vm::StorageInfo::UsageOnDatastore());
   broken->Append(bare.Get());
   Forget();
   Update update = Object(Kind::modify, "vm-1");
   Set(update, "storage.perDatastoreUsage", broken.Get());
   monitor->Notify(Batch({update}));
   EXPECT_TRUE(states.empty());
   EXPECT_TRUE(log.Contains("Ignoring invalid datastore usage value: entry 1 without a datastore, "
                            "for vm-1"));
}

TEST_F(HalVmMonitorTest, AValueOfTheWrongTypeThrowsAndTheBatchsVmsAreReportedAgain) {
   AddVmA();
   reader.fetched["vm-2"] = Config("[ds1] b/b.cfg");
   // Steps at different levels, whole objects as well as single properties; a double fits none of
   // them.
   const char* const paths[] = {
       "config.cpuAllocation", "runtime", "runtime.powerState", "config",
       "guest.appState",       "guest",   "config.ftInfo.role", "guestHeartbeatStatus"};
   for (const char* path : paths) {
      SCOPED_TRACE(path);
      Update wrong = Object(Kind::modify, "vm-1");
      // A valid change ahead of the wrong one. It would give a heartbeat record by itself, so the
      // empty list below shows that nothing is posted for a batch that fails midway.
      Set(wrong, "guest.toolsStatus", Box(Tovan::Vm::GuestInfo::ToolsStatus::toolsOk).Get());
      Set(wrong, path, Box<double>(1.5).Get());
      // vm-2 is handled before vm-1 throws. Its addition must not survive either, or the monitor
      // would know a VM that was never reported.
      EXPECT_THROW(monitor->Notify(Batch({Object(Kind::enter, "vm-2"), wrong})),
                   Pelion::TypeMismatchException);
      EXPECT_TRUE(states.empty());
      EXPECT_TRUE(heartbeats.empty());
      // Still vm-1 alone: the entry for vm-2 goes into the map only when the batch has gone
      // through.
      EXPECT_EQ(DumpText(), "\nHalVmMonitor state\nmoIdToPath (1)\n\tvm-1 -> " + kVmA + "\n");
   }
   // The proof from outside: a modify of vm-2 is still taken as an addition and gives the full
   // record.
   monitor->Notify(Batch({Object(Kind::modify, "vm-2")}));
   ASSERT_EQ(states.size(), 1u);
   const std::string added = kDs1 + "/b/b.cfg moId=vm-2 ";
   EXPECT_EQ(states[0][0].substr(0, added.size()), added);

   // A removal in a batch that fails stays to be reported: the VM is not left registered.
   Update wrong = Object(Kind::modify, "vm-1");
   Set(wrong, "runtime.powerState", Box<double>(1.5).Get());
   EXPECT_THROW(monitor->Notify(Batch({Object(Kind::leave, "vm-2"), wrong})),
                Pelion::TypeMismatchException);
   // Still the one post from the addition above: the removal was not posted when its batch failed.
   EXPECT_EQ(states.size(), 1u);
   // The second leave finds vm-2 in the id map and can give its path. Had the failed batch dropped
   // the entry, this would be an interrupt for an unknown id, and the inventory would keep the VM.
   monitor->Notify(Batch({Object(Kind::leave, "vm-2")}));
   ASSERT_EQ(states.size(), 2u);
   EXPECT_EQ(states[1], std::vector<std::string>{kDs1 + "/b/b.cfg removed=1"});
}

} // namespace
