// The fixture of the stand-in's tests: the program run as a child, called over HTTPS on
// loopback through the generated stubs as the agent calls the real host agent.
#pragma once

#include "gen/ServiceVersionDiscovery.h"
#include "gen/nalva/query/PropertyCollector.h"
#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/FilterSpec.h"
#include "gen/nalva/query/PropertyCollector/FilterUpdate.h"
#include "gen/nalva/query/PropertyCollector/ObjectSpec.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate.h"
#include "gen/nalva/query/PropertyCollector/PropertySpec.h"
#include "gen/nalva/query/PropertyCollector/TraversalSpec.h"
#include "gen/nalva/query/PropertyCollector/UpdateSet.h"
#include "gen/nalva/query/PropertyCollector/WaitOptions.h"
#include "gen/tovan/ComputeResource.h"
#include "gen/tovan/Datacenter.h"
#include "gen/tovan/Datastore.h"
#include "gen/tovan/Datastore/Summary.h"
#include "gen/tovan/Folder.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/InternalServiceInstanceContent.h"
#include "gen/tovan/ProxyService.h"
#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "gen/tovan/ServiceInstance.h"
#include "gen/tovan/ServiceInstanceContent.h"
#include "gen/tovan/SessionManager.h"
#include "gen/tovan/SessionManager/LocalTicket.h"
#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/TaskManager.h"
#include "gen/tovan/UserSession.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/fault/InvalidPowerState.h"
#include "gen/tovan/fault/NotFound.h"
#include "gen/tovan/host/ConfigManager.h"
#include "gen/tovan/host/FirewallInfo.h"
#include "gen/tovan/host/FirewallSystem.h"
#include "gen/tovan/host/Ruleset.h"
#include "gen/tovan/host/Ruleset/Rule.h"
#include "gen/tovan/vm/RuntimeInfo.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Registration.h"
#include "ostra/Version.h"
#include "ostra/nalva/fault/SecurityError.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "pelion/http/ConnectionSpec.h"
#include "pelion/http/SSLConnectionSpec.h"
#include "pelion/http/UserAgent.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "pelion/ssl/test/TestTlsContext.h"
#include "testsupport/KovdStandin.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"
#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace KovdStandinTest {

using Pelion::Ref;
namespace PC = Ostra::Core;

inline const char* const kProgram = KOVD_STANDIN_PATH;

// A host with a user, one datastore and three VMs, one of them running.
inline std::string HostJson(const std::string& datastoreDir,
                            const std::string& apiVersion = "6.5") {
   return R"({"apiVersion": ")" + apiVersion + R"(",
      "users": [{"name": "root", "password": "secret", "roles": [-1]}],
      "host": {"name": "host-1"},
      "datastores": [{"name": "ds1", "url": ")" +
          datastoreDir + R"("}],
      "vms": [{"name": "a", "cfgPath": "[ds1] a/a.cfg", "power": "poweredOn"},
              {"name": "b", "cfgPath": "[ds1] b/b.cfg"},
              {"name": "c", "cfgPath": "[ds1] c/c.cfg"}]})";
}

inline Ostra::Version* TovanVersion(const char* id) {
   return Ostra::FindVersion("tovan25", id);
}

class StandinTest : public Pelion::System::Testing::StreamTest {
protected:
   void SetUp() override {
      StreamTest::SetUp();
      Ostra::InitTypes();
      Pelion::Ssl::SetClientCaFile(KelTest::TestCerts().caCert, "");
   }
   void TearDown() override {
      if (stubAdapter) {
         stubAdapter->Close(nullptr);
      }
      if (client) {
         client->CloseIdleConnections();
      }
      standin.reset();
      StreamTest::TearDown();
   }

   void Start(const std::string& apiVersion = "6.5") {
      StartWith(HostJson(datastore.Path(), apiVersion));
   }
   void StartWith(const std::string& json) {
      standin = std::make_unique<KelTest::KovdStandin>(kProgram, json);
      client = Connect();
      stubAdapter = AdapterOver(client.Get());
   }
   static Ref<Ostra::SoapStubAdapter> AdapterOver(Pelion::Http::UserAgent* agent) {
      Ostra::SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = 20000000;
      durations.pingIntervalUs = -1;
      Ref<Ostra::SoapStubAdapter> made;
      Ostra::CreateSoapStubAdapter(agent, "/sdk/tovanService", TovanVersion("6.5"), nullptr,
                                   nullptr, durations, made);
      return made;
   }
   // An HTTPS client that checks the stand-in's "localhost" certificate against the test CA;
   // of `other` when given.
   Ref<Pelion::Http::UserAgent> Connect(const KelTest::KovdStandin* other = nullptr) {
      Ref<Pelion::Http::UserAgent> made;
      Pelion::Http::CreateUserAgent(
          new Pelion::Http::SSLConnectionSpecImpl(
              new Pelion::Http::TCPConnectionSpecImpl(
                  "127.0.0.1", (other != nullptr ? other : standin.get())->Port()),
              Pelion::Ssl::Testing::TestTlsContext(KelTest::TestCerts().localhost, false).Get(),
              "localhost", ""),
          made);
      return made;
   }

   // Through `adapter` when given, else the fixture's stand-in.
   template <typename T>
   Ref<T> Stub(Ostra::MoRef* reference, Ostra::SoapStubAdapter* adapter = nullptr) {
      Ref<Ostra::ManagedObject> stub;
      Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<T>())
          ->CreateStub(reference, adapter != nullptr ? adapter : stubAdapter.Get(), nullptr, stub);
      return Ref<T>(Ostra::CheckedCast<T>(stub.Get()));
   }
   template <typename T> Ref<Ostra::MoRef> Reference(const char* id) {
      return Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<T>()),
                                  id);
   }
   Ref<Tovan::ServiceInstanceContent> Content() {
      Ref<Tovan::ServiceInstanceContent> content;
      Stub<Tovan::ServiceInstance>(Reference<Tovan::ServiceInstance>("ServiceInstance").Get())
          ->RetrieveServiceContent(content);
      return content;
   }
   Ref<Tovan::SessionManager> Sessions() {
      return Stub<Tovan::SessionManager>(Content()->GetSessionManager());
   }
   void LoginAsRoot() {
      Ref<Tovan::UserSession> session;
      Sessions()->Login("root", "secret", Pelion::Optional<std::string>(), session);
   }
   // A filter on the VMs' names and power states through the VM folder.
   Ref<PC::PropertyCollector> FilterVms() {
      Ref<Tovan::ServiceInstanceContent> content = Content();
      Ref<Ostra::DataArray<Ostra::MoRef>> children;
      Stub<Tovan::Folder>(content->GetRootFolder())->GetChildEntity(children);
      Ref<Ostra::MoRef> vmFolder;
      Stub<Tovan::Datacenter>(children->Get(0))->GetVmFolder(vmFolder);
      Ref<PC::PropertyCollector::FilterSpec> spec(new PC::PropertyCollector::FilterSpec());
      Ref<PC::PropertyCollector::PropertySpec> names(new PC::PropertyCollector::PropertySpec());
      names->SetTypeProperty(Ostra::TypeName("VirtualMachine"));
      names->GetPathSet()->GetElements().emplace_back("name");
      names->GetPathSet()->GetElements().emplace_back("runtime.powerState");
      spec->GetPropSet()->Append(names.Get());
      Ref<PC::PropertyCollector::TraversalSpec> down(new PC::PropertyCollector::TraversalSpec());
      down->SetTypeProperty(Ostra::TypeName("Folder"));
      down->SetPath(Ostra::PropertyPath("childEntity"));
      Ref<PC::PropertyCollector::ObjectSpec> folder(new PC::PropertyCollector::ObjectSpec());
      folder->SetObj(vmFolder.Get());
      folder->SetSkip(true);
      folder->GetSelectSet()->Append(down.Get());
      spec->GetObjectSet()->Append(folder.Get());
      Ref<PC::PropertyCollector> collector =
          Stub<PC::PropertyCollector>(content->GetPropertyCollector());
      Ref<Ostra::MoRef> filter;
      collector->CreateFilter(spec.Get(), false, filter);
      EXPECT_TRUE(filter);
      return collector;
   }
   static Ref<PC::PropertyCollector::UpdateSet> Wait(PC::PropertyCollector* collector,
                                                     const Pelion::Optional<std::string>& version,
                                                     int maxWaitSeconds = 10) {
      Ref<PC::PropertyCollector::WaitOptions> options(new PC::PropertyCollector::WaitOptions());
      options->SetMaxWaitSeconds(maxWaitSeconds);
      Ref<PC::PropertyCollector::UpdateSet> updates;
      collector->WaitForUpdatesEx(version, options.Get(), updates);
      return updates;
   }
   // Follows the task's "info.state" until it ends; the states in the order they arrived.
   std::vector<Tovan::TaskInfo::State> FollowTask(Ostra::MoRef* task) {
      Ref<PC::PropertyCollector::FilterSpec> spec(new PC::PropertyCollector::FilterSpec());
      Ref<PC::PropertyCollector::PropertySpec> state(new PC::PropertyCollector::PropertySpec());
      state->SetTypeProperty(Ostra::TypeName("Task"));
      state->GetPathSet()->GetElements().emplace_back("info.state");
      spec->GetPropSet()->Append(state.Get());
      Ref<PC::PropertyCollector::ObjectSpec> object(new PC::PropertyCollector::ObjectSpec());
      object->SetObj(task);
      spec->GetObjectSet()->Append(object.Get());
      Ref<PC::PropertyCollector> collector =
          Stub<PC::PropertyCollector>(Content()->GetPropertyCollector());
      Ref<Ostra::MoRef> filter;
      collector->CreateFilter(spec.Get(), false, filter);
      std::vector<Tovan::TaskInfo::State> states;
      Pelion::Optional<std::string> version;
      for (int round = 0; round < 10; ++round) {
         Ref<PC::PropertyCollector::UpdateSet> updates = Wait(collector.Get(), version);
         if (!updates) {
            break;
         }
         version = updates->GetVersion();
         EXPECT_EQ(updates->GetFilterSet()
                       ->Get(0)
                       ->GetObjectSet()
                       ->Get(0)
                       ->GetChangeSet()
                       ->Get(0)
                       ->GetName(),
                   "info.state");
         Ref<Tovan::TaskInfo> info;
         Stub<Tovan::Task>(task)->GetInfo(info);
         const Tovan::TaskInfo::State reached = info->GetState();
         states.push_back(reached);
         if (reached == Tovan::TaskInfo::State::success ||
             reached == Tovan::TaskInfo::State::error) {
            break;
         }
      }
      return states;
   }
   Ref<Tovan::Vm::RuntimeInfo> Runtime(const char* vm) {
      Ref<Tovan::Vm::RuntimeInfo> runtime;
      Stub<Tovan::VirtualMachine>(Reference<Tovan::VirtualMachine>(vm).Get())->GetRuntime(runtime);
      return runtime;
   }
   // Powered off with cleanPowerOff set to true.
   void ExpectCleanlyOff(const char* vm) {
      Ref<Tovan::Vm::RuntimeInfo> runtime = Runtime(vm);
      EXPECT_EQ(runtime->GetPowerState(), Tovan::VirtualMachine::PowerState::poweredOff);
      ASSERT_TRUE(runtime->GetCleanPowerOff().IsSet());
      EXPECT_TRUE(runtime->GetCleanPowerOff().GetValue());
   }
   std::vector<std::string> Ids(Ostra::DataArray<Ostra::MoRef>* references) {
      std::vector<std::string> ids;
      for (size_t i = 0; references != nullptr && i < references->GetLength(); ++i) {
         ids.push_back(references->Get(i)->GetId());
      }
      return ids;
   }

   KelTest::ScratchDirectory datastore;
   std::unique_ptr<KelTest::KovdStandin> standin;
   Ref<Pelion::Http::UserAgent> client;
   Ref<Ostra::SoapStubAdapter> stubAdapter;
};

} // namespace KovdStandinTest
