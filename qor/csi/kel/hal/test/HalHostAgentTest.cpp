// The host proxy against the stand-in: its filter and its gated call by API version, and its
// host operations.
#include "gen/tovan/Datastore.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/fault/DvsFault.h"
#include "gen/tovan/fault/TooManyWrites.h"
#include "gen/tovan/vm/MetadataManager/VmMetadata.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/nalva/fault/HostNotReachable.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "qor/common/QorVersions.h"
#include "qor/csi/kel/hal/HalDatastoreSystem.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalObjects.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/hal/HalVmMetadataManager.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"

namespace HalTest {
namespace {

const std::vector<std::string> kBasePaths = {"capability", "summary.config.product.version",
                                             "runtime.inMaintenanceMode"};
const std::vector<std::string> kVersion5Paths = {"config.network", "config.network.proxySwitch"};
const std::vector<std::string> kVersion7Paths = {"capability.maxHostSupportedVcpus",
                                                 "capability.maxHostRunningVms"};
const std::vector<std::string> kVersion9Paths = {
    "runtime.kessaRuntimeInfo.membershipList", "runtime.GlintResourceRuntimeInfo",
    "runtime.kessaRuntimeInfo.accessGenNo", "config.network.opaqueNetwork"};
const std::vector<std::string> kVersion10Paths = {
    "runtime.networkRuntimeInfo.networkResourceRuntime.pnicResourceInfo"};

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> groups) {
   std::vector<std::string> all;
   for (const std::vector<std::string>& group : groups) {
      all.insert(all.end(), group.begin(), group.end());
   }
   return all;
}

// The quoted paths of a filter line's host property set.
std::vector<std::string> HostPaths(const std::string& filter) {
   const std::string open =
       "type = \"tovan.HostSystem\", all = false, pathSet = (nalva.PropertyPath) [";
   const size_t start = filter.find(open);
   if (start == std::string::npos) {
      return {};
   }
   const size_t end = filter.find(']', start + open.size());
   std::vector<std::string> paths;
   for (size_t at = filter.find('"', start + open.size()); at < end;
        at = filter.find('"', at + 1)) {
      const size_t close = filter.find('"', at + 1);
      paths.push_back(filter.substr(at + 1, close - at - 1));
      at = close;
   }
   return paths;
}

class CountingHostMonitor : public Csi::HalMonitor {
public:
   void Notify(Csi::ObjectUpdates updates) override { objects += updates->GetLength(); }
   std::atomic<size_t> objects{0};
};

class HalHostAgentTest : public HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      CreateHalObjects();
      host = HalHost::GetInstance();
   }
   void TearDown() override {
      UnregisterHalObjects();
      HalHost::SetMonitor(nullptr);
      HalTestBase::TearDown();
   }
   size_t HostFilters() {
      size_t count = 0;
      for (const std::string& line : standin->Command("filters")) {
         count += HostPaths(line).empty() ? 0 : 1;
      }
      return count;
   }
   // The host filter's paths; empty when there is none.
   std::vector<std::string> HostFilterPaths() {
      for (const std::string& line : standin->Command("filters")) {
         std::vector<std::string> paths = HostPaths(line);
         if (!paths.empty()) {
            EXPECT_NE(line.find("obj = 'tovan.HostSystem:ha-host', skip = false"),
                      std::string::npos)
                << line;
            return paths;
         }
      }
      return {};
   }

   Ref<HalHost> host;
};

TEST_F(HalHostAgentTest, TheHostFilterAndTheThumbprintCallFollowTheApiVersion) {
   struct Case {
      const char* apiVersion;
      std::vector<std::string> paths;
      bool sendsThumbprints;
   };
   const std::vector<Case> cases = {
       {"2.5u2", kBasePaths, false},
       {"4.0", Joined({kBasePaths, kVersion5Paths}), true},
       {"4.1", Joined({kBasePaths, kVersion5Paths}), true},
       {"5.0", Joined({kBasePaths, kVersion5Paths, kVersion7Paths}), true},
       {"5.1", Joined({kBasePaths, kVersion5Paths, kVersion7Paths}), true},
       {"5.5", Joined({kBasePaths, kVersion5Paths, kVersion7Paths, kVersion9Paths}), true},
       {"6.0",
        Joined({kBasePaths, kVersion5Paths, kVersion7Paths, kVersion9Paths, kVersion10Paths}),
        true},
   };
   for (const Case& c : cases) {
      StartStandin(HostJson(std::string(R"(, "apiVersion": ")") + c.apiVersion + "\""));
      // The filter made as the loop makes it: the oldest versions have no loop of their own.
      ASSERT_TRUE(HalCnx::ConnectAndLogin()) << c.apiVersion << log->Text();
      Ref<Ostra::Core::PropertyCollector::FilterSpec> spec;
      host->GetFilterSpec(spec);
      Ref<Ostra::Core::PropertyCollector> collector;
      HalProxyAccess::GetObjectStub(
          HalCnx::Objects().serviceContent->GetPropertyCollector()->GetId(), collector);
      Ref<Ostra::MoRef> filter;
      collector->CreateFilter(spec.Get(), false, filter);
      EXPECT_EQ(HostFilterPaths(), c.paths) << c.apiVersion;
      Ref<Tovan::Host::SslThumbprintInfo> info(new Tovan::Host::SslThumbprintInfo());
      host->UpdateSslThumbprintInfo(info.Get(), "add");
      EXPECT_EQ(Calls("updateSslThumbprintInfo").size(), c.sendsThumbprints ? 1u : 0u)
          << c.apiVersion;
      HalCnx::Disconnected();
      standin.reset();
   }
}

TEST_F(HalHostAgentTest, WithoutANegotiatedVersionEveryGateIsFalseAndThereIsNoFilter) {
   ASSERT_EQ(HalCnx::GetNegotiatedVersion(), nullptr);
   EXPECT_EQ(HalProxyAccess::NegotiatedVersionName(), "UNKNOWN");
   for (const char* id : {kQordTovanVersion5, kQordTovanVersion6, kQordTovanVersion7,
                          kQordTovanVersion8, kQordTovanVersion9, kQordTovanVersion10}) {
      EXPECT_FALSE(HalProxyAccess::IsHostAgentVersionAtLeast(id)) << id;
   }
   Ref<Ostra::Core::PropertyCollector::FilterSpec> spec;
   EXPECT_THROW(host->GetFilterSpec(spec), Ostra::Fault::HostCommunication::Exception);
   Ref<Tovan::HostSystem> stub;
   EXPECT_THROW(HalProxyAccess::GetHostSystemStub(stub),
                Ostra::Fault::HostCommunication::Exception);
   Ref<Tovan::VirtualMachine> vm;
   EXPECT_THROW(HalProxyAccess::GetObjectStub("vm-1", vm),
                Ostra::Fault::HostNotReachable::Exception);
}

TEST_F(HalHostAgentTest, ANewCreationReplacesEachObjectAndTheOldHostFilter) {
   StartStandin();
   ASSERT_TRUE(StartInventory()) << log->Text();
   EXPECT_EQ(HostFilters(), 1u);
   Ref<HalVmMetadataManager> metadata = HalVmMetadataManager::GetInstance();
   CreateHalObjects();
   EXPECT_NE(HalHost::GetInstance(), host);
   EXPECT_NE(HalVmMetadataManager::GetInstance(), metadata);
   EXPECT_TRUE(HalDatastoreSystem::GetInstance());
   EXPECT_EQ(HostFilters(), 1u);
}

TEST_F(HalHostAgentTest, TheHostsUpdatesFillTheCapabilityAndReachTheMonitor) {
   Ref<CountingHostMonitor> monitor(new CountingHostMonitor());
   HalHost::SetMonitor(monitor);
   StartStandin(HostJson(R"(, "host": {"capability": {"maxHostRunningVms": 77}})"));
   ASSERT_TRUE(StartInventory()) << log->Text();
   EXPECT_TRUE(Eventually([&] { return monitor->objects >= 1; }));
   Ref<Tovan::Host::Capability> capability;
   host->GetCapability(capability);
   ASSERT_TRUE(capability);
   EXPECT_EQ(capability->GetMaxHostRunningVms().GetValue(), 77);
}

TEST_F(HalHostAgentTest, ARegisteredVmGoesIntoTheRootPoolWhateverPoolTheCallerNames) {
   StartStandin();
   Ref<Ostra::MoRef> task;
   EXPECT_THROW(host->RegisterVmAsync("[ds1] b/b.cfg", {}, nullptr, task),
                Ostra::Fault::HostCommunication::Exception);
   EXPECT_TRUE(log->Contains("[HalHost::RegisterVmAsync] Not connected to kovd")) << log->Text();

   ASSERT_TRUE(StartInventory()) << log->Text();
   Ref<Ostra::MoRef> other = Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::ResourcePool>()),
       "resgroup-9");
   host->RegisterVmAsync("[ds1] b/b.cfg", std::string("b2"), other.Get(), task);
   EXPECT_TRUE(task);
   std::vector<std::string> calls = Calls("registerVm");
   ASSERT_EQ(calls.size(), 1u);
   for (const char* part :
        {"path=\"[ds1] b/b.cfg\"", "name=\"b2\"", "asTemplate=false",
         "pool='tovan.ResourcePool:ha-root-pool'", "host='tovan.HostSystem:ha-host'"}) {
      EXPECT_NE(calls[0].find(part), std::string::npos) << part << " in " << calls[0];
   }

   // Without a root pool the caller's pool is named, "NULL" for none.
   ASSERT_EQ(standin->Command("pool-drop"), std::vector<std::string>{"ok"});
   struct Case {
      Ostra::MoRef* pool;
      const char* text;
   };
   for (const Case& c :
        {Case{other.Get(), "tovan.ResourcePool:resgroup-9"}, Case{nullptr, "NULL"}}) {
      try {
         host->RegisterVmAsync("[ds1] c/c.cfg", {}, c.pool, task);
         ADD_FAILURE() << c.text;
      } catch (const Ostra::Fault::ManagedObjectNotFound::Exception& e) {
         auto* fault = Ostra::CheckedCast<Ostra::Fault::ManagedObjectNotFound>(e.GetFault());
         EXPECT_EQ(fault->GetObj(), c.pool) << c.text;
      }
      EXPECT_TRUE(
          log->Contains(std::string("[HalHost::RegisterVmAsync] Unable to lookup respool ") +
                        c.text + " on host"))
          << log->Text();
   }
   EXPECT_EQ(Calls("registerVm").size(), 1u);
}

TEST_F(HalHostAgentTest, TheOtherOperationsReachTheHostAgentUnderTheirWireNames) {
   StartStandin(
       HostJson(R"(, "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "overhead": 123}])"));
   ASSERT_TRUE(StartInventory()) << log->Text();
   Ref<Tovan::Host::ConfigManager> configManager;
   host->GetConfigManager(configManager);
   EXPECT_TRUE(configManager);

   Ref<Ostra::MoRef> task;
   host->StartSecondaryOnRemoteHost("vm-1", "[ds1] a/a-2.cfg",
                                    HalCnx::Objects().hostSystem->GetMoRef(), 8100, "AB:CD", task);
   EXPECT_TRUE(task);
   Ref<Tovan::Host::SystemResourceInfo> given(new Tovan::Host::SystemResourceInfo());
   given->SetKey("host/system/kernel/kel");
   host->UpdateSystemResources(given.Get());
   Ref<Tovan::Host::SystemResourceInfo> resources;
   host->GetSystemResources(resources);
   ASSERT_TRUE(resources);
   EXPECT_EQ(resources->GetKey(), "host/system/kernel/kel");
   Ref<Tovan::VirtualMachine> vm;
   HalProxyAccess::GetObjectStub("vm-1", vm);
   Ref<Tovan::Vm::ConfigInfo> config;
   vm->GetConfig(config);
   EXPECT_EQ(host->QueryMemoryOverhead(config.Get()), 123);
   for (const char* call :
        {"startSecondaryOnRemoteHost", "updateSystemResources", "queryOverheadEx"}) {
      EXPECT_EQ(Calls(call).size(), 1u) << call;
   }
   const std::string start = Calls("startSecondaryOnRemoteHost").at(0);
   for (const char* part :
        {"primary='tovan.VirtualMachine:vm-1'", "port=8100", "sslThumbprint=\"AB:CD\""}) {
      EXPECT_NE(start.find(part), std::string::npos) << part << " in " << start;
   }
}

TEST_F(HalHostAgentTest, ALoadedPortLoadsAgainWithoutAFault) {
   StartStandin();
   ASSERT_TRUE(StartInventory()) << log->Text();
   host->LoadDVPort("dvs-1", "17", "/orfs/volumes/ds1/.dvsData/dvs-1/17");
   EXPECT_NO_THROW(host->LoadDVPort("dvs-1", "17", "/orfs/volumes/ds1/.dvsData/dvs-1/17"));
   EXPECT_EQ(Calls("loadDVPort").size(), 2u);
   EXPECT_TRUE(log->Contains("[HalHost::LoadDVPort]: Port data for port [17] on dvs [dvs-1] at "
                             "[/orfs/volumes/ds1/.dvsData/dvs-1/17] is already loaded"))
       << log->Text();
}

TEST_F(HalHostAgentTest, WithoutADistributedSwitchManagerAPortLoadIsADvsFault) {
   StartStandin(HostJson(R"(, "offer": {"dvs": false})"));
   ASSERT_TRUE(StartInventory()) << log->Text();
   EXPECT_THROW(host->LoadDVPort("dvs-1", "17", "/p"), Tovan::Fault::DvsFault::Exception);
   EXPECT_TRUE(log->Contains("Cannot find DvsManager on host")) << log->Text();
}

TEST_F(HalHostAgentTest, AFirmwareSyncFaultPassesBeforeTheLogLine) {
   StartStandin();
   ASSERT_TRUE(StartInventory()) << log->Text();
   ASSERT_EQ(standin->Command("fault syncConfiguration tovan.fault.TooManyWrites"),
             std::vector<std::string>{"ok"});
   EXPECT_THROW(host->SyncConfiguration(), Tovan::Fault::TooManyWrites::Exception);
   EXPECT_FALSE(log->Contains("Configuration sync has been requested")) << log->Text();
   host->SyncConfiguration();
   EXPECT_EQ(Calls("syncConfiguration").size(), 2u);
   EXPECT_TRUE(log->Contains("Configuration sync has been requested")) << log->Text();
}

TEST_F(HalHostAgentTest, MetadataRoundTripsUnderTheAgentsOwner) {
   KelTest::ScratchDirectory store;
   StartStandin(HostJson(R"(, "apiVersion": "5.5", "datastores": [{"name": "ds1", "url": ")" +
                         store.Path() + "\"}]"));
   ASSERT_TRUE(StartInventory()) << log->Text();
   Ref<HalVmMetadataManager> metadata = HalVmMetadataManager::GetInstance();
   ASSERT_TRUE(metadata);

   using Tovan::Vm::MetadataManager;
   Ref<MetadataManager::VmMetadata> record(new MetadataManager::VmMetadata());
   record->SetVmIdentifier("[ds1] a/a.cfg");
   record->SetValue("protected");
   Ref<MetadataManager::VmMetadataInput> input(new MetadataManager::VmMetadataInput());
   input->SetOperation("Update");
   input->SetMetadata(record.Get());
   Ref<Ostra::DataArray<MetadataManager::VmMetadataInput>> data(
       new Ostra::DataArray<MetadataManager::VmMetadataInput>());
   data->Append(input.Get());
   Ref<HalVmMetadataManager::Results> updated;
   metadata->UpdateMetadata(data.Get(), updated);
   ASSERT_TRUE(updated);
   ASSERT_EQ(updated->GetLength(), 1u);
   EXPECT_EQ(updated->Get(0)->GetFault(), nullptr);

   Ref<Ostra::MoRef> datastore = Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Datastore>()),
       "datastore-1");
   Ref<HalVmMetadataManager::Results> all;
   metadata->RetrieveAllMetadata(datastore.Get(), all);
   ASSERT_TRUE(all);
   ASSERT_EQ(all->GetLength(), 1u);
   EXPECT_EQ(all->Get(0)->GetVmIdentifier(), "[ds1] a/a.cfg");
   EXPECT_EQ(all->Get(0)->GetValue().GetValue(), "protected");
   for (const char* method : {"updateMetadata", "retrieveAllMetadata"}) {
      std::vector<std::string> calls = Calls(method);
      ASSERT_EQ(calls.size(), 1u) << method;
      EXPECT_NE(calls[0].find("\"ComZemblaAmbrineHA\""), std::string::npos) << calls[0];
   }
}

} // namespace
} // namespace HalTest
