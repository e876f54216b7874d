// The stand-in's host side beyond its tree: datastores of the three kinds, the host managers'
// calls, the performance counters and the record of filters.
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/Datastore/ClusterFsInfo.h"
#include "gen/tovan/Datastore/ClusterFsInfo/Volume.h"
#include "gen/tovan/Datastore/ClusterFsInfo/Volume/Extent.h"
#include "gen/tovan/Datastore/HostMount.h"
#include "gen/tovan/Datastore/Info.h"
#include "gen/tovan/Datastore/NasInfo.h"
#include "gen/tovan/Datastore/VirtualVolumeInfo.h"
#include "gen/tovan/HostSystem/Runtime/NetworkRuntimeInfo/NetworkResourceRuntime/PnicResourceInfo.h"
#include "gen/tovan/HostSystem/Runtime/NetworkRuntimeInfo/NetworkResourceRuntime/PnicResourceInfo/PlacedVirtualNics.h"
#include "gen/tovan/PerformanceManager.h"
#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/EntityMetricCSV.h"
#include "gen/tovan/PerformanceManager/IntSeries.h"
#include "gen/tovan/PerformanceManager/MetricId.h"
#include "gen/tovan/PerformanceManager/MetricSeriesCSV.h"
#include "gen/tovan/PerformanceManager/ProviderSummary.h"
#include "gen/tovan/PerformanceManager/QuerySpec.h"
#include "gen/tovan/PerformanceManager/SampleInfo.h"
#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "gen/tovan/ProxyService/NamedPipeServiceSpec.h"
#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/ResourceConfigSpec.h"
#include "gen/tovan/ResourcePool.h"
#include "gen/tovan/SharesInfo.h"
#include "gen/tovan/dvs/HostDvsManager.h"
#include "gen/tovan/fault/AlreadyExists.h"
#include "gen/tovan/host/Capability.h"
#include "gen/tovan/host/DatastoreSystem.h"
#include "gen/tovan/host/DatastoreSystem/VmFileAccessibilityResult.h"
#include "gen/tovan/host/FaultToleranceManager.h"
#include "gen/tovan/host/MountInfo.h"
#include "gen/tovan/host/NetworkInfo.h"
#include "gen/tovan/host/NetworkInfo/PhysicalNic.h"
#include "gen/tovan/host/NetworkInfo/ProxySwitch.h"
#include "gen/tovan/host/SystemResourceInfo.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/GuestInfo.h"
#include "gen/tovan/vm/MetadataManager.h"
#include "gen/tovan/vm/MetadataManager/VmMetadata.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataInput.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataOwner.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataResult.h"
#include "ostra/Primitive.h"
#include "tools/kovd-standin/test/StandinTestFixture.h"

#include <filesystem>

namespace {

using namespace KovdStandinTest;
using PM = Tovan::PerformanceManager;
using Tovan::Vm::MetadataManager;

// Adds to the shared fixture the stubs of the host's managers and helpers that turn filter updates
// and counter results into plain maps, which the tests then check by path or counter id.
class StandinHostTest : public StandinTest {
protected:
   Ref<Tovan::InternalServiceInstanceContent> Internal() {
      Ref<Tovan::InternalServiceInstanceContent> internal;
      Stub<Tovan::ServiceInstance>(Reference<Tovan::ServiceInstance>("ServiceInstance").Get())
          ->RetrieveInternalContent(internal);
      return internal;
   }
   Ref<Tovan::HostSystem> Host() {
      return Stub<Tovan::HostSystem>(Reference<Tovan::HostSystem>("ha-host").Get());
   }
   Ref<Tovan::Host::ConfigManager> Config() {
      Ref<Tovan::Host::ConfigManager> config;
      Host()->GetConfigManager(config);
      return config;
   }
   static Ref<PM::MetricId> Metric(int counterId, const char* instance = "") {
      Ref<PM::MetricId> id(new PM::MetricId());
      id->SetCounterId(counterId);
      id->SetInstance(instance);
      return id;
   }
   // Asks for one sample in the "normal" format, the one Values can read. No counter is named
   // here: a caller that wants certain counters appends them to the metric ids, as the performance
   // test does for its VM.
   static Ref<PM::QuerySpec> Quick(Ostra::MoRef* entity) {
      Ref<PM::QuerySpec> spec(new PM::QuerySpec());
      spec->SetEntity(entity);
      spec->SetMaxSample(1);
      spec->SetFormat("normal");
      return spec;
   }
   // The first update of a filter on `object` for `paths`, by path.
   std::map<std::string, Ref<Ostra::Any>> FirstValues(PC::PropertyCollector* collector,
                                                      Ostra::MoRef* object, const char* type,
                                                      const std::vector<std::string>& paths);
   // The newest value of each series of a normal result, by counter.
   static std::map<int, long long> Values(PM::EntityMetricBase* result) {
      // A null or CSV result fails the cast, so the loop does not run and the map is empty. Series
      // that are not IntSeries are passed over.
      std::map<int, long long> values;
      auto* metric = dynamic_cast<PM::EntityMetric*>(result);
      for (size_t i = 0; metric != nullptr && i < metric->GetValue()->GetLength(); ++i) {
         auto* series = dynamic_cast<PM::IntSeries*>(metric->GetValue()->Get(i));
         // An empty series is skipped, as back() needs at least one element. The last element is
         // taken as the newest: a series of 3, 5, 9 gives 9.
         if (series != nullptr && !series->GetValue()->GetElements().empty()) {
            values[series->GetId()->GetCounterId()] = series->GetValue()->GetElements().back();
         }
      }
      return values;
   }
};

// Creates a filter for one object and one type, waits once and sorts the changes into a map by
// path. Returns an empty map when the wait brings no update. The filter is not destroyed, so it
// stays on the collector for later calls.
std::map<std::string, Ref<Ostra::Any>>
StandinHostTest::FirstValues(PC::PropertyCollector* collector, Ostra::MoRef* object,
                             const char* type, const std::vector<std::string>& paths) {
   Ref<PC::PropertyCollector::PropertySpec> properties(new PC::PropertyCollector::PropertySpec());
   properties->SetTypeProperty(Ostra::TypeName(type));
   // Limits the filter to the paths listed below instead of the whole object.
   properties->SetAll(false);
   for (const std::string& path : paths) {
      properties->GetPathSet()->GetElements().emplace_back(path);
   }
   Ref<PC::PropertyCollector::ObjectSpec> objects(new PC::PropertyCollector::ObjectSpec());
   objects->SetObj(object);
   objects->SetSkip(false);
   Ref<PC::PropertyCollector::FilterSpec> spec(new PC::PropertyCollector::FilterSpec());
   spec->GetPropSet()->Append(properties.Get());
   spec->GetObjectSet()->Append(objects.Get());
   Ref<Ostra::MoRef> filter;
   collector->CreateFilter(spec.Get(), false, filter);
   // No version is given, so the wait starts from the beginning and brings the current values
   // rather than changes since an earlier wait.
   Ref<PC::PropertyCollector::UpdateSet> updates = Wait(collector, Pelion::Optional<std::string>());
   std::map<std::string, Ref<Ostra::Any>> values;
   if (!updates) {
      return values;
   }
   for (size_t f = 0; f < updates->GetFilterSet()->GetLength(); ++f) {
      auto* filterUpdate = updates->GetFilterSet()->Get(f);
      // The collector may still have filters from earlier calls, and the update set can carry
      // theirs too. Without this check the values of the host filter could end up in the map asked
      // for a VM.
      if (filterUpdate->GetFilter()->GetId() != filter->GetId()) {
         continue;
      }
      // The filter names a single object and follows no traversal, so its object update is the
      // first one.
      auto* changes = filterUpdate->GetObjectSet()->Get(0)->GetChangeSet();
      for (size_t c = 0; c < changes->GetLength(); ++c) {
         values[changes->Get(c)->GetName().GetText()] = changes->Get(c)->GetVal();
      }
   }
   return values;
}

// Every path the agent's host, VM, datastore and pool filters watch is served, with the
// description's values.
TEST_F(StandinHostTest, TheWatchedPathsOfTheAgentsFiltersAreServed) {
   // The numbers in the description differ from each other, so a value served under the wrong path
   // shows up. The VM and the datastore get no ids here; as the first of their kind they are
   // looked up below as "vm-1" and "datastore-1".
   StartWith(R"({"users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "host": {"about": {"version": "7.0.1"}, "inMaintenanceMode": true,
               "capability": {"maxHostRunningVms": 64},
               "pnicResourceInfo": [{"pnicDevice": "nic0", "availableBandwidthForVMTraffic": 900,
                                     "placedVirtualNics": [{"vm": "vm-1", "vnicKey": "4000"}]}],
               "network": {"physicalNic": [{"key": "pnic-0", "device": "nic0"}],
                           "proxySwitch": [{"key": "ps-1", "dvsUuid": "u-1",
                                            "numPortsAvailable": 12, "pnic": ["pnic-0"]}]}},
      "pool": {"cpu": {"reservationUsedForVm": 700}, "memory": {"unreservedForVm": 9000},
               "children": [{"name": "p1", "cpuAllocation": {"shares": 1000},
                             "memoryAllocation": {"shares": 2000}}]},
      "datastores": [{"name": "ds1", "url": ")" +
             datastore.Path() + R"("}],
      "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "power": "poweredOn",
               "guest": {"appHeartbeatStatus": "appStatusGreen"}}]})");
   LoginAsRoot();
   Ref<PC::PropertyCollector> collector =
       Stub<PC::PropertyCollector>(Content()->GetPropertyCollector());
   // The list holds whole objects and also parts of them, such as "config.network" next to
   // "config.network.proxySwitch". FirstValues keeps each under its own path, so the checks below
   // can read the parent without the child taking its place.
   std::map<std::string, Ref<Ostra::Any>> host = FirstValues(
       collector.Get(), Reference<Tovan::HostSystem>("ha-host").Get(), "HostSystem",
       {"capability", "summary.config.product.version", "runtime.inMaintenanceMode",
        "config.network", "config.network.proxySwitch", "capability.maxHostSupportedVcpus",
        "capability.maxHostRunningVms", "runtime.kessaRuntimeInfo.membershipList",
        "runtime.GlintResourceRuntimeInfo", "runtime.kessaRuntimeInfo.accessGenNo",
        "config.network.opaqueNetwork",
        "runtime.networkRuntimeInfo.networkResourceRuntime.pnicResourceInfo", "systemResources"});
   // Each value arrives as a plain Any. The cast gives null both for a missing path and for a
   // value of another type, so the ASSERT after it covers both and stops the test before the
   // pointer is used.
   auto* capability = dynamic_cast<Tovan::Host::Capability*>(host["capability"].Get());
   ASSERT_NE(capability, nullptr);
   EXPECT_TRUE(capability->GetCpuMemoryResourceConfigurationSupported());
   EXPECT_EQ(capability->GetMaxHostRunningVms().GetValue(), 64);
   auto* version =
       dynamic_cast<Ostra::Primitive<std::string>*>(host["summary.config.product.version"].Get());
   ASSERT_NE(version, nullptr);
   // The description gives this as "about.version"; the filter reads it under the product of the
   // host's summary.
   EXPECT_EQ(version->GetValue(), "7.0.1");
   auto* maintenance =
       dynamic_cast<Ostra::Primitive<bool>*>(host["runtime.inMaintenanceMode"].Get());
   ASSERT_NE(maintenance, nullptr);
   EXPECT_TRUE(maintenance->GetValue());
   auto* network = dynamic_cast<Tovan::Host::NetworkInfo*>(host["config.network"].Get());
   ASSERT_NE(network, nullptr);
   EXPECT_EQ(network->GetProxySwitch()->Get(0)->GetNumPortsAvailable(), 12);
   EXPECT_EQ(network->GetPhysicalNic()->Get(0)->GetDevice(), "nic0");
   using PnicResource =
       Tovan::HostSystem::Runtime::NetworkRuntimeInfo::NetworkResourceRuntime::PnicResourceInfo;
   // The path ends at a list, so the value is a typed array and not a single object.
   auto* pnics = dynamic_cast<Ostra::DataArray<PnicResource>*>(
       host["runtime.networkRuntimeInfo.networkResourceRuntime.pnicResourceInfo"].Get());
   ASSERT_NE(pnics, nullptr);
   EXPECT_EQ(pnics->Get(0)->GetAvailableBandwidthForVMTraffic().GetValue(), 900);
   // The description names the VM by the plain string "vm-1"; it is served as a reference with
   // that id.
   EXPECT_EQ(pnics->Get(0)->GetPlacedVirtualNics()->Get(0)->GetVm()->GetId(), "vm-1");

   std::map<std::string, Ref<Ostra::Any>> vm = FirstValues(
       collector.Get(), Reference<Tovan::VirtualMachine>("vm-1").Get(), "VirtualMachine",
       {"runtime", "config", "capability", "guestHeartbeatStatus", "storage.perDatastoreUsage",
        "guest", "guest.appHeartbeatStatus", "guest.toolsStatus", "runtime.onlineStandby",
        "guest.appState", "guest.guestKernelCrashed", "summary"});
   auto* guest = dynamic_cast<Tovan::Vm::GuestInfo*>(vm["guest"].Get());
   ASSERT_NE(guest, nullptr);
   EXPECT_EQ(guest->GetAppHeartbeatStatus().GetValue(), "appStatusGreen");
   EXPECT_NE(vm["storage.perDatastoreUsage"], nullptr);
   EXPECT_NE(dynamic_cast<Tovan::Vm::ConfigInfo*>(vm["config"].Get()), nullptr);

   std::map<std::string, Ref<Ostra::Any>> store =
       FirstValues(collector.Get(), Reference<Tovan::Datastore>("datastore-1").Get(), "Datastore",
                   {"summary.name", "summary.accessible", "host"});
   // The map holds one entry per path, so three entries mean that all three paths were reported.
   EXPECT_EQ(store.size(), 3u);

   std::map<std::string, Ref<Ostra::Any>> pool = FirstValues(
       collector.Get(), Reference<Tovan::ResourcePool>("ha-root-pool").Get(), "ResourcePool",
       {"summary.runtime.cpu.reservationUsedForVm", "summary.runtime.cpu.unreservedForVm",
        "summary.runtime.memory.reservationUsedForVm", "summary.runtime.memory.unreservedForVm",
        "childConfiguration"});
   // The cast needs the exact primitive type: a value sent as int instead of long long would give
   // null here, even with the number 700.
   auto* used = dynamic_cast<Ostra::Primitive<long long>*>(
       pool["summary.runtime.cpu.reservationUsedForVm"].Get());
   ASSERT_NE(used, nullptr);
   EXPECT_EQ(used->GetValue(), 700);
   auto* children =
       dynamic_cast<Ostra::DataArray<Tovan::ResourceConfigSpec>*>(pool["childConfiguration"].Get());
   ASSERT_NE(children, nullptr);
   ASSERT_EQ(children->GetLength(), 1u);
   EXPECT_EQ(children->Get(0)->GetEntity()->GetManagedType()->GetName(), "tovan.ResourcePool");
   // The child pool has 1000 CPU shares and 2000 memory shares, so 2000 shows that the two
   // allocations were not swapped.
   EXPECT_EQ(children->Get(0)->GetMemoryAllocation()->GetShares()->GetShares(), 2000);
}

// Three datastores, each in a folder of its own. The first leaves out "info", "type" and
// "hostMounts" and so shows the defaults: NAS info, type "NFS" and one mount. The others set all
// three, with two mounts and with none.
TEST_F(StandinHostTest, DatastoresComeInTheirInfoKindsWithTheirMounts) {
   KelTest::ScratchDirectory other;
   KelTest::ScratchDirectory third;
   StartWith(R"({"users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "datastores": [
         {"name": "nfs", "url": ")" +
             datastore.Path() + R"("},
         {"name": "vv", "url": ")" +
             other.Path() + R"(", "info": "vvol", "type": "kessa", "hostMounts": 2},
         {"name": "fs", "url": ")" +
             third.Path() + R"(", "info": "cfs", "type": "other", "diskName": "naa.1",
          "partition": 3, "hostMounts": 0}]})");
   LoginAsRoot();
   // One row per datastore: the id it gets, a test of its info object, its summary type and its
   // number of mounts. The ids count up in the order of the description, so the rows must follow
   // that order.
   struct Case {
      const char* id;
      std::function<bool(Tovan::Datastore::Info*)> kind;
      const char* type;
      size_t mounts;
   };
   const Case cases[] = {
       {"datastore-1",
        [](auto* info) { return dynamic_cast<Tovan::Datastore::NasInfo*>(info) != nullptr; }, "NFS",
        1},
       {"datastore-2",
        [](auto* info) {
           return dynamic_cast<Tovan::Datastore::VirtualVolumeInfo*>(info) != nullptr;
        },
        "kessa", 2},
       {"datastore-3",
        [](auto* info) {
           // Besides the kind, this row checks that "diskName" and "partition" of the description
           // reach the first extent. The null test comes first, so info of another kind makes the
           // row fail instead of being dereferenced.
           auto* fs = dynamic_cast<Tovan::Datastore::ClusterFsInfo*>(info);
           return fs != nullptr && fs->GetVolume()->GetExtent()->Get(0)->GetDiskName() == "naa.1" &&
                  fs->GetVolume()->GetExtent()->Get(0)->GetPartition() == 3;
        },
        "other", 0},
   };
   for (const Case& c : cases) {
      Ref<Tovan::Datastore> store = Stub<Tovan::Datastore>(Reference<Tovan::Datastore>(c.id).Get());
      Ref<Tovan::Datastore::Info> info;
      store->GetInfo(info);
      // An ASSERT, as the next line hands the info to the row's test; the id printed with each
      // check tells which row failed.
      ASSERT_TRUE(info) << c.id;
      EXPECT_TRUE(c.kind(info.Get())) << c.id;
      Ref<Tovan::Datastore::Summary> summary;
      store->GetSummary(summary);
      EXPECT_EQ(summary->GetTypeProperty(), c.type) << c.id;
      Ref<Ostra::DataArray<Tovan::Datastore::HostMount>> mounts;
      store->GetHost(mounts);
      // A datastore without mounts may come back as no array or as an empty one; both count as 0.
      EXPECT_EQ(mounts ? mounts->GetLength() : 0u, c.mounts) << c.id;
      // Guards the access to the first mount, which must be this host itself. With two mounts, the
      // key of the second is left open.
      if (c.mounts > 0) {
         EXPECT_EQ(mounts->Get(0)->GetKey()->GetId(), "ha-host") << c.id;
      }
   }
}

// A datastore mounted at run time reaches a filter that follows the host's datastores, as the
// agent's does, and a VM added on it runs there.
TEST_F(StandinHostTest, ADatastoreAndAVmAddedLaterReachTheHostsFilters) {
   // The default description has one datastore, which the first update shows. The filter is
   // created before the second is added, so the test sees whether a running filter follows the
   // change.
   Start();
   LoginAsRoot();
   Ref<PC::PropertyCollector::FilterSpec> spec(new PC::PropertyCollector::FilterSpec());
   Ref<PC::PropertyCollector::PropertySpec> names(new PC::PropertyCollector::PropertySpec());
   names->SetTypeProperty(Ostra::TypeName("Datastore"));
   names->GetPathSet()->GetElements().emplace_back("summary.name");
   spec->GetPropSet()->Append(names.Get());
   // The filter starts at the host and walks its "datastore" property. The host itself is skipped,
   // so update objects are datastores alone, each with its "summary.name".
   Ref<PC::PropertyCollector::TraversalSpec> down(new PC::PropertyCollector::TraversalSpec());
   down->SetTypeProperty(Ostra::TypeName("HostSystem"));
   down->SetPath(Ostra::PropertyPath("datastore"));
   Ref<PC::PropertyCollector::ObjectSpec> host(new PC::PropertyCollector::ObjectSpec());
   host->SetObj(Reference<Tovan::HostSystem>("ha-host").Get());
   host->SetSkip(true);
   host->GetSelectSet()->Append(down.Get());
   spec->GetObjectSet()->Append(host.Get());
   Ref<PC::PropertyCollector> collector =
       Stub<PC::PropertyCollector>(Content()->GetPropertyCollector());
   Ref<Ostra::MoRef> filter;
   collector->CreateFilter(spec.Get(), false, filter);
   // This first wait must come before the datastore is added: its version is the point from which
   // the next wait reports changes.
   Ref<PC::PropertyCollector::UpdateSet> first = Wait(collector.Get(), {});
   ASSERT_TRUE(first);
   EXPECT_EQ(first->GetFilterSet()->Get(0)->GetObjectSet()->GetLength(), 1u);

   KelTest::ScratchDirectory mounted;
   EXPECT_EQ(standin->Command("ds-add ds2 " + mounted.Path()), std::vector<std::string>{"ok"});
   // Waiting from the first version brings just what changed since. Hence one object,
   // "datastore-2", which enters the filter, while "datastore-1" is not repeated.
   Ref<PC::PropertyCollector::UpdateSet> next = Wait(collector.Get(), first->GetVersion());
   ASSERT_TRUE(next);
   auto* objects = next->GetFilterSet()->Get(0)->GetObjectSet();
   ASSERT_EQ(objects->GetLength(), 1u);
   EXPECT_EQ(objects->Get(0)->GetKind(), PC::PropertyCollector::ObjectUpdate::Kind::enter);
   EXPECT_EQ(objects->Get(0)->GetObj()->GetId(), "datastore-2");
   Ref<Ostra::DataArray<Ostra::MoRef>> listed;
   // The host's own property must list the new datastore too, after the old one.
   Host()->GetDatastore(listed);
   EXPECT_EQ(Ids(listed.Get()), (std::vector<std::string>{"datastore-1", "datastore-2"}));

   // The command answers "ok" without an id. The next line counts on "vm-4", the next free number
   // after the VMs of the default description, so it changes if that description gets more or
   // fewer VMs.
   EXPECT_EQ(standin->Command(
                 R"(vm-add {"name": "d", "cfgPath": "[ds2] d/d.cfg", "power": "poweredOn"})"),
             std::vector<std::string>{"ok"});
   EXPECT_EQ(Runtime("vm-4")->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOn);
   // "[ds2] d/d.cfg" is resolved against the folder given to ds-add, so the file lies at
   // "/d/d.cfg" below it.
   EXPECT_TRUE(std::filesystem::exists(mounted.Path() + "/d/d.cfg"));

   // Each row breaks one rule: a datastore name in use, a missing folder, an unknown datastore, a
   // VM name in use, and broken JSON. The fourth uses a new path, "d2/d.cfg", so that only the
   // name collides. The rows rely on "ds2" and "d" having been added above.
   const struct {
      std::string command;
      std::string refusal;
   } refused[] = {
       {"ds-add ds2 " + mounted.Path(), "error datastore ds2 exists"},
       {"ds-add ds3 " + mounted.Path() + "/none", "error no directory " + mounted.Path() + "/none"},
       {R"(vm-add {"name": "e", "cfgPath": "[ds9] e/e.cfg"})",
        "error no datastore file [ds9] e/e.cfg"},
       {R"(vm-add {"name": "d", "cfgPath": "[ds2] d2/d.cfg"})", "error VM d exists"},
       {"vm-add {", "error no VM entry"},
   };
   for (const auto& [command, refusal] : refused) {
      const std::vector<std::string> answer = standin->Command(command);
      ASSERT_EQ(answer.size(), 1u) << command;
      EXPECT_EQ(answer[0].rfind(refusal, 0), 0u) << command << ": " << answer[0];
   }
}

// One description serves several managers in turn. The later steps use what the earlier ones
// leave, above all "ds1" and its one VM, "vm-1".
TEST_F(StandinHostTest, TheHostManagersAnswerTheirCalls) {
   StartWith(R"({"users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "datastores": [{"name": "ds1", "url": ")" +
             datastore.Path() + R"("}],
      "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "overhead": 123456}]})");
   LoginAsRoot();
   Ref<Tovan::InternalServiceInstanceContent> internal = Internal();

   Ref<Tovan::Dvs::HostDvsManager> dvs =
       Stub<Tovan::Dvs::HostDvsManager>(internal->GetHostDvsManager());
   // A port is known by switch and port key together: "port-7" may be loaded on both switches.
   // Loading it again on "switch-1" fails although the path differs, so the path is not part of
   // what identifies it.
   dvs->LoadDVPort("switch-1", "port-7", "/x");
   dvs->LoadDVPort("switch-2", "port-7", "/x");
   EXPECT_THROW(dvs->LoadDVPort("switch-1", "port-7", "/y"),
                Tovan::Fault::AlreadyExists::Exception);

   Ref<Tovan::Vm::ConfigInfo> config(new Tovan::Vm::ConfigInfo());
   Ref<Tovan::Vm::ConfigInfo::Files> files(new Tovan::Vm::ConfigInfo::Files());
   files->SetVmPathName("[ds1] a/a.cfg");
   config->SetFiles(files.Get());
   long long overhead = 0;
   Host()->QueryOverheadEx(config.Get(), overhead);
   EXPECT_EQ(overhead, 123456);
   // The path is changed through the files object already set in `config`, so the second query
   // asks for a file that no VM has and must throw instead of answering with an overhead.
   files->SetVmPathName("[ds1] none.cfg");
   EXPECT_THROW(Host()->QueryOverheadEx(config.Get(), overhead), Tovan::Fault::NotFound::Exception);

   Ref<Tovan::Host::SystemResourceInfo> resources(new Tovan::Host::SystemResourceInfo());
   resources->SetKey("host/kel");
   Host()->UpdateSystemResources(resources.Get());
   Host()->GetSystemResources(resources);
   ASSERT_TRUE(resources);
   EXPECT_EQ(resources->GetKey(), "host/kel");

   // File accessibility follows the configuration's datastore; an unknown VM has an error.
   Ref<Tovan::Host::DatastoreSystem> system =
       Stub<Tovan::Host::DatastoreSystem>(Config()->GetDatastoreSystem());
   Ref<Ostra::Array<std::string>> ids(new Ostra::Array<std::string>());
   // One VM that exists and one that does not. The results are read by position, so they must come
   // in the order of the ids.
   ids->GetElements() = {"vm-1", "vm-9"};
   ASSERT_EQ(standin->Command("ds-break ds1 gone"), std::vector<std::string>{"ok"});
   Ref<Ostra::DataArray<Tovan::Host::DatastoreSystem::VmFileAccessibilityResult>> results;
   system->CheckVmFileAccessibility(ids.Get(), results);
   ASSERT_EQ(results->GetLength(), 2u);
   // Two different outcomes: the known VM is reported as not accessible but without an error,
   // since its datastore is broken, while the unknown one carries NotFound as its error. Neither
   // makes the call itself fail.
   EXPECT_FALSE(results->Get(0)->GetAccessible());
   EXPECT_EQ(results->Get(0)->GetError(), nullptr);
   EXPECT_NE(dynamic_cast<Tovan::Fault::NotFound*>(results->Get(1)->GetError()), nullptr);
   // After the repair the same call must report the file as accessible again, so the state is
   // looked up at each call and not kept from the first.
   ASSERT_EQ(standin->Command("ds-heal ds1"), std::vector<std::string>{"ok"});
   system->CheckVmFileAccessibility(ids.Get(), results);
   EXPECT_TRUE(results->Get(0)->GetAccessible());

   Ref<Ostra::MoRef> task;
   Stub<Tovan::Host::FaultToleranceManager>(internal->GetFtManager())
       ->StartSecondaryOnRemoteHost(Reference<Tovan::VirtualMachine>("vm-1").Get(),
                                    "[ds1] a2/a.cfg", Reference<Tovan::HostSystem>("host-2").Get(),
                                    8000, Pelion::Optional<std::string>("AA:BB"), task);
   // The call returns a task, and its last state decides. It must succeed although "host-2" does
   // not appear in this test's description.
   EXPECT_EQ(FollowTask(task.Get()).back(), Tovan::TaskInfo::State::success);
}

// Writes, reads back and removes one entry, and checks along the way that another owner does not
// see it.
TEST_F(StandinHostTest, MetadataIsKeptPerOwnerAndReadBackByDatastore) {
   Start();
   LoginAsRoot();
   Ref<Tovan::Vm::MetadataManager> manager =
       Stub<Tovan::Vm::MetadataManager>(Internal()->GetVmMetadataManager());
   auto owner = [](const char* name) {
      Ref<MetadataManager::VmMetadataOwner> made(new MetadataManager::VmMetadataOwner());
      made->SetName(name);
      return made;
   };
   // Builds one entry of an update. "Remove" takes the same shape as "Update"; its value is not
   // looked at by the checks.
   auto input = [](const char* operation, const std::string& id, const char* value) {
      Ref<MetadataManager::VmMetadata> metadata(new MetadataManager::VmMetadata());
      metadata->SetVmIdentifier(id);
      metadata->SetValue(value);
      Ref<MetadataManager::VmMetadataInput> made(new MetadataManager::VmMetadataInput());
      made->SetOperation(operation);
      made->SetMetadata(metadata.Get());
      return made;
   };
   Ref<Ostra::DataArray<MetadataManager::VmMetadataInput>> data(
       new Ostra::DataArray<MetadataManager::VmMetadataInput>());
   // The first entry names its file by the datastore's folder after "[]", and the result gives it
   // back as "[ds1] a/a.cfg". The second removes something never stored, and the third asks for an
   // operation that is refused.
   data->Append(input("Update", "[]" + datastore.Path() + "/a/a.cfg", "1 fd 2").Get());
   data->Append(input("Remove", "[]" + datastore.Path() + "/b/b.cfg", "").Get());
   data->Append(input("Rename", "[ds1] c/c.cfg", "").Get());
   Ref<Ostra::DataArray<MetadataManager::VmMetadataResult>> results;
   manager->UpdateMetadata(owner("ComZemblaAmbrineHA").Get(), data.Get(), results);
   // One result per entry, in order: the faults of the second and third do not undo the first, as
   // the read below shows.
   ASSERT_EQ(results->GetLength(), 3u);
   EXPECT_EQ(results->Get(0)->GetFault(), nullptr);
   EXPECT_EQ(results->Get(0)->GetVmIdentifier(), "[ds1] a/a.cfg") << "answered as it is kept";
   EXPECT_NE(dynamic_cast<Tovan::Fault::NotFound*>(results->Get(1)->GetFault()), nullptr);
   EXPECT_NE(results->Get(2)->GetFault(), nullptr);

   Ref<Ostra::MoRef> ds1 = Reference<Tovan::Datastore>("datastore-1");
   manager->RetrieveAllMetadata(owner("ComZemblaAmbrineHA").Get(), ds1.Get(), results);
   // Only the stored entry comes back; the two refused ones left nothing behind.
   ASSERT_EQ(results->GetLength(), 1u);
   EXPECT_EQ(results->Get(0)->GetVmIdentifier(), "[ds1] a/a.cfg");
   EXPECT_EQ(results->Get(0)->GetValue().GetValue(), "1 fd 2");
   // The same datastore with another owner's name must give nothing. No array and an empty array
   // both count as nothing.
   manager->RetrieveAllMetadata(owner("someone else").Get(), ds1.Get(), results);
   EXPECT_EQ(results ? results->GetLength() : 0u, 0u);

   data->GetElements().clear();
   data->Append(input("Remove", "[ds1] a/a.cfg", "").Get());
   manager->UpdateMetadata(owner("ComZemblaAmbrineHA").Get(), data.Get(), results);
   EXPECT_EQ(results->Get(0)->GetFault(), nullptr);
   manager->RetrieveAllMetadata(owner("ComZemblaAmbrineHA").Get(), ds1.Get(), results);
   EXPECT_EQ(results ? results->GetLength() : 0u, 0u);
}

// Asks in three ways: which counters an entity has, the newest sample of several entities at once,
// and a time window in CSV. The refresh rate of 5 in the description is the interval used
// throughout.
TEST_F(StandinHostTest, PerformanceCountersAnswerWhatIsAsked) {
   StartWith(R"({"refreshRate": 5,
      "users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "datastores": [{"name": "ds1", "url": ")" +
             datastore.Path() + R"("}],
      "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "power": "poweredOn"}]})");
   LoginAsRoot();
   Ref<PM> perf = Stub<PM>(Content()->GetPerfManager());
   Ref<Ostra::MoRef> host = Reference<Tovan::HostSystem>("ha-host");
   Ref<Ostra::MoRef> vm = Reference<Tovan::VirtualMachine>("vm-1");
   Ref<PM::ProviderSummary> summary;
   perf->QueryPerfProviderSummary(host.Get(), summary);
   EXPECT_EQ(summary->GetRefreshRate().GetValue(), 5);
   // The counter ids in the order served. An answer without an array gives an empty list, which is
   // what the unknown "vm-9" must lead to, without a fault.
   auto available = [&](Ostra::MoRef* entity) {
      Ref<Ostra::DataArray<PM::MetricId>> ids;
      perf->QueryAvailablePerfMetric(entity, Pelion::Optional<Pelion::System::DateTime>(),
                                     Pelion::Optional<Pelion::System::DateTime>(),
                                     Pelion::Optional<int>(5), ids);
      std::vector<int> counters;
      for (size_t i = 0; ids && i < ids->GetLength(); ++i) {
         counters.push_back(ids->Get(i)->GetCounterId());
      }
      return counters;
   };
   EXPECT_EQ(available(host.Get()), std::vector<int>{0x40000});
   EXPECT_EQ(available(vm.Get()), (std::vector<int>{0x40000, 0x40001}));
   EXPECT_TRUE(available(Reference<Tovan::VirtualMachine>("vm-9").Get()).empty());

   // One batch: the host, the VM with both quick-stat counters, and an unknown VM left out.
   Ref<Ostra::DataArray<PM::QuerySpec>> batch(new Ostra::DataArray<PM::QuerySpec>());
   batch->Append(Quick(host.Get()).Get());
   Ref<PM::QuerySpec> vmSpec = Quick(vm.Get());
   // Asked for in the opposite order to the one in which they are listed above; Values sorts by
   // counter id, so the checks do not depend on the order of the series.
   vmSpec->GetMetricId()->Append(Metric(0x40001).Get());
   vmSpec->GetMetricId()->Append(Metric(0x40000).Get());
   batch->Append(vmSpec.Get());
   batch->Append(Quick(Reference<Tovan::VirtualMachine>("vm-9").Get()).Get());
   Ref<Ostra::DataArray<PM::EntityMetricBase>> results;
   perf->QueryPerf(batch.Get(), results);
   // Three specs, two results: the unknown VM is dropped and does not make the batch fail. The
   // host is therefore at 0 and the VM at 1.
   ASSERT_EQ(results->GetLength(), 2u);
   EXPECT_EQ(results->Get(0)->GetEntity()->GetId(), "ha-host");
   auto* hostMetric = dynamic_cast<PM::EntityMetric*>(results->Get(0));
   ASSERT_NE(hostMetric, nullptr);
   ASSERT_EQ(hostMetric->GetSampleInfo()->GetLength(), 1u);
   PM::SampleInfo* sample = hostMetric->GetSampleInfo()->Get(0);
   EXPECT_EQ(sample->GetInterval(), 5);
   // Samples lie on whole multiples of the interval, 5 seconds or 5000000 microseconds. A sample
   // taken at second 12 would leave 2000000 here and fail; one stamped at second 10 leaves 0.
   EXPECT_EQ(sample->GetTimestamp().ToMicroseconds() % 5000000, 0);
   EXPECT_EQ(Values(results->Get(1))[0x40001], 20);
   // The same batch is sent before and after the command, so the fall from 20 to 0 comes from
   // "hb-stop" and not from a different query.
   ASSERT_EQ(standin->Command("hb-stop a"), std::vector<std::string>{"ok"});
   perf->QueryPerf(batch.Get(), results);
   EXPECT_EQ(Values(results->Get(1))[0x40001], 0);

   // A window in CSV: the I/O counters asked for rise sample by sample.
   Ref<PM::QuerySpec> window(new PM::QuerySpec());
   window->SetEntity(vm.Get());
   // Read once, so that both ends of the window belong to the same moment and lie exactly 30
   // seconds apart.
   const int64_t now = Pelion::System::DateTime::UtcNow().ToMicroseconds();
   window->SetStartTime(Pelion::System::DateTime(now - 30000000, false));
   window->SetEndTime(Pelion::System::DateTime(now, false));
   // A window of 30 seconds at 5 seconds each holds about six samples; the check for at least five
   // below leaves room at its ends.
   window->SetIntervalId(5);
   window->SetFormat("csv");
   window->GetMetricId()->Append(Metric(0x90002, "*").Get());
   window->GetMetricId()->Append(Metric(0x30000).Get());
   // The batch object is used again, so the earlier specs must go first; otherwise their results
   // would come along and the count of one would fail.
   batch->GetElements().clear();
   batch->Append(window.Get());
   perf->QueryPerf(batch.Get(), results);
   ASSERT_EQ(results->GetLength(), 1u);
   auto* csv = dynamic_cast<PM::EntityMetricCSV*>(results->Get(0));
   ASSERT_NE(csv, nullptr);
   ASSERT_EQ(csv->GetValue()->GetLength(), 2u);
   // Series come in the order asked for, and the instance "*" is given back as it was sent.
   EXPECT_EQ(csv->GetValue()->Get(0)->GetId()->GetInstance(), "*");
   std::vector<long long> values;
   std::istringstream in(csv->GetValue()->Get(0)->GetValue().GetValue());
   // Splits the comma-separated text: "10,20,30" becomes three numbers. A piece that is not a
   // number makes stoll throw, which fails the test.
   for (std::string piece; std::getline(in, piece, ',');) {
      values.push_back(std::stoll(piece));
   }
   EXPECT_GE(values.size(), 5u);
   // is_sorted also accepts equal neighbours, so a series of zeros would pass; the check of the
   // last value after it rules that out.
   EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
   EXPECT_GT(values.back(), 0);
   // Two fields per sample: its interval and its time stamp.
   const std::string& samples = csv->GetSampleInfoCSV();
   // With two fields per sample, n samples make 2n fields and 2n - 1 commas: six samples give
   // twelve fields and eleven commas. This ties the number of samples to the number of values in
   // the first series.
   EXPECT_EQ(static_cast<size_t>(std::count(samples.begin(), samples.end(), ',')),
             2 * values.size() - 1);
}

// With "sdkEndpoint" set to "pipe", the proxy lists "/sdk" as a named pipe. The test takes the
// name from that list, checks that a socket lies there, and then makes a call over it directly.
TEST_F(StandinHostTest, AProxyPipeEndpointAnswersOnItsSocket) {
   StartWith(R"({"sdkEndpoint": "pipe",
      "users": [{"name": "root", "password": "secret", "roles": [-1]}]})");
   LoginAsRoot();
   Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>> endpoints;
   Stub<Tovan::ProxyService>(Internal()->GetProxyService())->GetEndpointList(endpoints);
   // Nobody has added an endpoint yet, so the described one is alone in the list.
   ASSERT_EQ(endpoints->GetLength(), 1u);
   auto* pipe = dynamic_cast<Tovan::ProxyService::NamedPipeServiceSpec*>(endpoints->Get(0));
   ASSERT_NE(pipe, nullptr);
   EXPECT_EQ(pipe->GetServerNamespace(), "/sdk");
   struct stat file {};
   // An ASSERT, since `file` holds a usable mode only when stat succeeded.
   ASSERT_EQ(stat(pipe->GetPipeName().c_str(), &file), 0) << pipe->GetPipeName();
   EXPECT_TRUE(S_ISSOCK(file.st_mode));
   // A second client of its own, connected to the socket by its path, so that the call below does
   // not pass through the proxy.
   Ref<Pelion::Http::UserAgent> direct;
   Pelion::Http::CreateUserAgent(new Pelion::Http::NamedPipeConnectionSpecImpl(pipe->GetPipeName()),
                                 direct);
   Ref<Ostra::SoapStubAdapter> directAdapter;
   Ostra::SoapStubAdapterDurations durations;
   durations.pingIntervalUs = -1;
   Ostra::CreateSoapStubAdapter(direct.Get(), "/sdk/tovanService", TovanVersion("6.5"), nullptr,
                                nullptr, durations, directAdapter);
   // The stub is made by hand here because it must call through `directAdapter`.
   Ref<Ostra::ManagedObject> instance;
   Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::ServiceInstance>())
       ->CreateStub(Reference<Tovan::ServiceInstance>("ServiceInstance").Get(), directAdapter.Get(),
                    nullptr, instance);
   Ref<Tovan::ServiceInstanceContent> viaPipe;
   // No login was made over this adapter; the service content must be served all the same, as a
   // client needs it to find the session manager.
   Ostra::CheckedCast<Tovan::ServiceInstance>(instance.Get())->RetrieveServiceContent(viaPipe);
   EXPECT_TRUE(viaPipe);
   directAdapter->Close(nullptr);
}

// A host agent back at its proxy's described endpoints: the one a caller added is gone, the
// served "/sdk" stays, and the agent's next connect must add its own again.
TEST_F(StandinHostTest, AProxyResetForgetsTheEndpointsCallersAdded) {
   StartWith(R"({"sdkEndpoint": "pipe",
      "users": [{"name": "root", "password": "secret", "roles": [-1]}]})");
   LoginAsRoot();
   Ref<Tovan::ProxyService> proxy = Stub<Tovan::ProxyService>(Internal()->GetProxyService());
   Ref<Tovan::ProxyService::LocalServiceSpec> added(new Tovan::ProxyService::LocalServiceSpec());
   added->SetServerNamespace("/kel");
   // Nothing has to listen on this port: the test reads the proxy's list and sends no request to
   // "/kel".
   added->SetPort(8182);
   proxy->AddEndpoint(added.Get());
   // Fetches the list at each call, so the same check can be made before the reset, after it and
   // after the second add.
   auto namespaces = [&proxy] {
      Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>> endpoints;
      proxy->GetEndpointList(endpoints);
      std::vector<std::string> names;
      for (size_t i = 0; endpoints && i < endpoints->GetLength(); ++i) {
         names.push_back(endpoints->Get(i)->GetServerNamespace());
      }
      return names;
   };
   // The described endpoint comes first and the added one after it; the comparison depends on this
   // order.
   EXPECT_EQ(namespaces(), (std::vector<std::string>{"/sdk", "/kel"}));
   ASSERT_EQ(standin->Command("proxy-reset"), std::vector<std::string>{"ok"});
   // Only the endpoint added by the call is gone. An empty list would mean that the reset also
   // dropped what the description asks for.
   EXPECT_EQ(namespaces(), std::vector<std::string>{"/sdk"});
   // The same session goes on: only the proxy's list was reset.
   proxy->AddEndpoint(added.Get());
   // The same spec is accepted a second time, through the same stub and without a new login.
   EXPECT_EQ(namespaces(), (std::vector<std::string>{"/sdk", "/kel"}));
}

TEST_F(StandinHostTest, FiltersAreListedUntilARestart) {
   Start();
   LoginAsRoot();
   EXPECT_TRUE(standin->Command("filters").empty());
   FilterVms();
   const std::vector<std::string> filters = standin->Command("filters");
   // Must hold before the line is read by index. One filter makes one line, with the path it walks
   // and its flag for partial updates.
   ASSERT_EQ(filters.size(), 1u);
   EXPECT_NE(filters[0].find("childEntity"), std::string::npos) << filters[0];
   EXPECT_NE(filters[0].find("partialUpdates=false"), std::string::npos) << filters[0];
   // The command channel goes on working across the restart, so the same object can ask for the
   // list again.
   ASSERT_EQ(standin->Command("restart"), std::vector<std::string>{"ok"});
   EXPECT_TRUE(standin->Command("filters").empty());
}

} // namespace
