// The agent's API on the wire: its values written with their wire names, and sent through the
// client stubs over the loopback SOAP pair to served objects and back unchanged.
#include "gen/csi/AgentVmInfo.h"
#include "gen/csi/DatastoreDebugData.h"
#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HaService.h"
#include "gen/csi/HostInfo.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/KeyValue.h"
#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/csi/VirtualMachineMetadataUpdate.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmOrchestrationInfo.h"
#include "gen/csi/VmProtectionList.h"
#include "gen/test/csi/ServedCsiObjects.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/cluster/AntiAffinityRuleSpec.h"
#include "gen/tovan/cluster/DependencyRuleInfo.h"
#include "gen/tovan/cluster/FailoverHostAdmissionControlPolicy.h"
#include "gen/tovan/cluster/HostGroup.h"
#include "gen/tovan/cluster/LodarConfigInfo.h"
#include "gen/tovan/cluster/OrchestrationInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/VmGroup.h"
#include "gen/tovan/cluster/VmHostRuleInfo.h"
#include "gen/tovan/cluster/VmReadiness.h"
#include "ostra/Activation.h"
#include "ostra/ActivationResponse.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/SoapVisitor.h"
#include "ostra/TypedMoRefs.h"
#include "ostra/Version.h"
#include "ostra/soapClient/SoapCallCodec.h"
#include "ostra/soapClient/test/SoapLoopback.h"
#include "ostra/test/PassThroughAdapterServer.h"
#include "pelion/core/Logger.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "testsupport/LoopbackPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using CsiTest::ManagedTypeOf;
using CsiTest::ServedKelService;
using Ostra::MakeRef;
using Pelion::Ref;

// Runs each call on the dispatching thread against the object registered under its id.
class ServedObjects : public Ostra::Testing::ObjectTableAdapterServer {
public:
   void DispatchPlainTaskCall(Ostra::Activation* activation) override { Dispatch(activation); }
   void Dispatch(Ostra::Activation* activation) override {
      Ref<Ostra::ManagedObject> target;
      FindObject(activation->GetTarget(), target);
      Ref<Ostra::Any> result;
      activation->GetMethod()->Invoke(target.Get(), activation->GetArguments(), result);
      activation->GetResponse()->SetResult(result.Get());
   }
};

Ref<Csi::DictionaryEntry> Entry(int32_t index, const std::string& name) {
   Ref<Csi::DictionaryEntry> entry(new Csi::DictionaryEntry());
   entry->SetIndex(index);
   entry->SetName(name);
   return entry;
}

Ref<Csi::HostList> MakeHostList() {
   Ref<Csi::HostList> list(new Csi::HostList());
   list->SetFaultDomainId("domain-1");
   list->SetVersion(12);
   Ref<Csi::HostInfo> host(new Csi::HostInfo());
   host->SetHostId("host-1");
   host->SetHostName("one.example");
   host->SetSslThumbprint("AA:BB");
   host->GetIpAddress()->GetElements() = {"10.0.0.1", "fe80::1"};
   host->GetHeartbeatDatastore()->GetElements() = {"/orfs/volumes/ds1"};
   host->SetKovdPort(443);
   host->SetVersion("6.5");
   host->SetBuild("1234");
   host->SetHostInfoState("KNOWN");
   list->GetHost()->Append(host.Get());
   return list;
}

Ref<Tovan::Cluster::VmReadiness> MakeReadiness(const std::string& condition, int32_t delay) {
   Ref<Tovan::Cluster::VmReadiness> readiness(new Tovan::Cluster::VmReadiness());
   readiness->SetReadyCondition(condition);
   readiness->SetPostReadyDelay(delay);
   return readiness;
}

// Failover hosts, orchestration, groups and rules: subtypes where the base type is declared.
void AddPlacementSettings(Csi::ConfigInfoEx& config) {
   Ref<Tovan::Cluster::FailoverHostAdmissionControlPolicy> policy(
       new Tovan::Cluster::FailoverHostAdmissionControlPolicy());
   policy->GetFailoverHosts()->Append(MakeRef<Tovan::HostSystem>("host-8").Get());
   config.GetRuvoConfig()->SetAdmissionControlEnabled(true);
   config.GetRuvoConfig()->SetAdmissionControlPolicy(policy.Get());
   Ref<Tovan::Cluster::OrchestrationInfo> orchestration(new Tovan::Cluster::OrchestrationInfo());
   orchestration->SetDefaultVmReadiness(MakeReadiness("guestHbStatusGreen", 20).Get());
   config.SetOrchestration(orchestration.Get());
   Ref<Csi::VmOrchestrationInfo> vm(new Csi::VmOrchestrationInfo());
   vm->SetVm(MakeRef<Tovan::VirtualMachine>("/orfs/volumes/ds1/vm1/vm1.cfg").Get());
   vm->SetVmReadiness(MakeReadiness("useClusterDefault", -1).Get());
   vm->SetCfgFilePath("/orfs/volumes/ds1/vm1/vm1.cfg");
   config.GetVmOrchestration()->Append(vm.Get());
   Ref<Tovan::Cluster::VmGroup> vms(new Tovan::Cluster::VmGroup());
   vms->SetName("db");
   vms->GetVm()->Append(MakeRef<Tovan::VirtualMachine>("/orfs/volumes/ds1/vm1/vm1.cfg").Get());
   config.GetGroup()->Append(vms.Get());
   Ref<Tovan::Cluster::HostGroup> hosts(new Tovan::Cluster::HostGroup());
   hosts->SetName("rack");
   hosts->GetHost()->Append(MakeRef<Tovan::HostSystem>("host-2").Get());
   config.GetGroup()->Append(hosts.Get());
   Ref<Tovan::Cluster::AntiAffinityRuleSpec> anti(new Tovan::Cluster::AntiAffinityRuleSpec());
   anti->SetEnabled(true);
   anti->GetVm()->Append(MakeRef<Tovan::VirtualMachine>("/orfs/volumes/ds1/vm1/vm1.cfg").Get());
   config.GetRule()->Append(anti.Get());
   Ref<Tovan::Cluster::VmHostRuleInfo> vmHost(new Tovan::Cluster::VmHostRuleInfo());
   vmHost->SetMandatory(true);
   vmHost->SetVmGroupName("db");
   vmHost->SetAffineHostGroupName("rack");
   config.GetRule()->Append(vmHost.Get());
   Ref<Tovan::Cluster::DependencyRuleInfo> dependency(new Tovan::Cluster::DependencyRuleInfo());
   dependency->SetVmGroup("db");
   dependency->SetDependsOnVmGroup("db");
   config.GetRule()->Append(dependency.Get());
}

Ref<Csi::ConfigInfoEx> MakeConfig() {
   Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
   config->SetRuvoConfig(new Tovan::Cluster::RuvoConfigInfo());
   AddPlacementSettings(*config);
   config->SetLodarConfig(new Tovan::Cluster::LodarConfigInfo());
   Ref<Csi::RuvoVmConfigInfo> vm(new Csi::RuvoVmConfigInfo());
   vm->SetCfgFilePath("/orfs/volumes/ds1/vm1/vm1.cfg");
   config->GetRuvoVmConfig()->Append(vm.Get());
   config->SetFaultDomainId("domain-1");
   config->SetVersion(5);
   Ref<Csi::AgentVmInfo> agent(new Csi::AgentVmInfo());
   agent->SetVmCfgFilePath("/orfs/volumes/ds1/agent/agent.cfg");
   agent->SetHostId("host-1");
   config->GetAgentVmList()->Append(agent.Get());
   config->SetNumRequiredAgentVms(1);
   config->SetLodarFlattenSharesEnabled(true);
   return config;
}

Ref<Csi::VirtualMachineMetadataUpdate> MakeMetadataUpdate() {
   Ref<Csi::VirtualMachineMetadataUpdate> update(new Csi::VirtualMachineMetadataUpdate());
   update->SetFaultDomainId("domain-1");
   update->SetVersion(8);
   Ref<Csi::HostVmDictionary> dictionary(new Csi::HostVmDictionary());
   dictionary->GetHosts()->Append(Entry(0, "host-1").Get());
   dictionary->GetVms()->Append(Entry(0, "/orfs/volumes/ds1/vm1/vm1.cfg").Get());
   update->SetDictionary(dictionary.Get());
   Ref<Csi::VmCompatibility> compat(new Csi::VmCompatibility());
   compat->SetIndex(0);
   compat->SetCompatMask({0x01, 0x00, 0xff});
   Ref<Csi::VmCompatMatrix> matrix(new Csi::VmCompatMatrix());
   matrix->GetRestartCompat()->Append(compat.Get());
   update->SetCompatMatrix(matrix.Get());
   Ref<Csi::VmProtectionList> protection(new Csi::VmProtectionList());
   protection->GetVms()->GetElements() = {0};
   update->SetProtectionList(protection.Get());
   update->GetDeletedHosts()->Append(Entry(3, "host-3").Get());
   update->GetDeletedVms()->Append(Entry(7, "/orfs/volumes/ds1/old/old.cfg").Get());
   return update;
}

Ref<Csi::KvStore> MakeKvStore() {
   Ref<Csi::KvStore> store(new Csi::KvStore());
   store->SetFaultDomainId("domain-1");
   store->SetVersion(2);
   Ref<Csi::KeyValue> value(new Csi::KeyValue());
   value->SetKey("key");
   value->SetValue("value <&>");
   value->SetVersion(1);
   store->GetKeyValues()->Append(value.Get());
   return store;
}

Ref<Csi::ClusterInfo> MakeClusterInfo() {
   Ref<Csi::ClusterInfo> info(new Csi::ClusterInfo());
   info->SetClusterState("Slave");
   info->SetMasterId("host-2");
   info->SetHostListVersion(12);
   info->SetConfigVersion(5);
   info->SetVmMetadataVersion(8);
   info->SetFaultDomainId("domain-1");
   return info;
}

Ref<Csi::DatastoreDebugData> MakeDebugData() {
   Ref<Csi::DatastoreDebugData> data(new Csi::DatastoreDebugData());
   data->SetIgnoreProtection(true);
   data->SetVmName("vm-1");
   return data;
}

class CsiSoapTest : public Pelion::System::Testing::StreamTest {
protected:
   void SetUp() override {
      StreamTest::SetUp();
      Ostra::InitTypes();
      csi = Ostra::GetVersion("csi.version.version1");
      Ref<ServedObjects> served(new ServedObjects());
      served->RegisterObject(service.Get());
      served->RegisterObject(debug.Get());
      Ostra::SoapStubAdapterDurations durations;
      durations.blockingTimeoutUs = 10000000;
      durations.pingIntervalUs = 10000;
      durations.pingTimeoutUs = 5000000;
      loopback = std::make_unique<SoapClientTest::SoapLoopback>(
          served.Get(), csi, KelTest::FreeLoopbackPort(), sessions.Get(), durations);
      serviceStub = MakeStub<Csi::KelService>("kel");
      debugStub = MakeStub<Csi::DebugManager>("debug");
   }
   void TearDown() override {
      loopback->Close();
      loopback.reset();
      StreamTest::TearDown();
   }

   template <typename T> Ref<T> MakeStub(const char* id) {
      Ref<Ostra::ManagedObject> made;
      ManagedTypeOf<T>()->CreateStub(Ostra::MoRef::Create(ManagedTypeOf<T>(), id).Get(),
                                     loopback->stubAdapter.Get(), nullptr, made);
      return Ref<T>(dynamic_cast<T*>(made.Get()));
   }

   // The SOAP text of a value, which must name every wire name given.
   void ExpectWritten(Ostra::Any* value, const std::vector<std::string>& names) {
      std::string text = Ostra::SoapSerializeToString(value, csi);
      for (const std::string& name : names) {
         EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;
      }
   }

   // The body of the request a stub call writes.
   std::string RequestBody(Ostra::ManagedObjectType* type, const char* member,
                           const Ostra::Arguments& arguments) {
      Ref<Pelion::Http::ClientRequest> request;
      Ostra::WriteSoapRequest("/sdk", csi, Pelion::Service::GetDefaultLogger(), "csi",
                              Ostra::MoRef::Create(type, "x").Get(), type->FindMember(member).Get(),
                              arguments, nullptr, false, nullptr, request);
      return request->GetBody();
   }

   static void ExpectSame(Ostra::Any* sent, Ostra::Any* received) {
      ASSERT_NE(received, nullptr);
      EXPECT_NE(received, sent);
      EXPECT_EQ(received->GetType(), sent->GetType());
      Ostra::DiffResult diff;
      sent->DiffProperties(received, "", diff);
      EXPECT_TRUE(sent->IsEqual(received, false))
          << (diff.changed.empty() ? std::string() : diff.changed.front());
   }

   Ostra::Version* csi = nullptr;
   Ref<ServedKelService> service{new ServedKelService()};
   Ref<CsiTest::ServedDebugManager> debug{new CsiTest::ServedDebugManager()};
   Ref<Pelion::SessionPoolImpl> sessions{
       new Pelion::SessionPoolImpl(60, 10, [] { return uint64_t{1}; })};
   std::unique_ptr<SoapClientTest::SoapLoopback> loopback;
   Ref<Csi::KelService> serviceStub;
   Ref<Csi::DebugManager> debugStub;
};

TEST_F(CsiSoapTest, ValuesAreWrittenWithTheirWireNames) {
   ExpectWritten(MakeHostList().Get(), {"xmlns=\"urn:csi\" versionId=\"1.0\"",
                                        "xsi:type=\"CsiHostList\"", "<faultDomainId>", "<host>",
                                        "<kovdPort>443</kovdPort>", "<hostInfoState>KNOWN<"});
   ExpectWritten(MakeConfig().Get(),
                 {"xsi:type=\"CsiConfigInfoEx\"", "<ruvoConfig>", "<lodarConfig>",
                  "<ruvoVmConfig xsi:type=\"CsiRuvoVmConfigInfo\">", "<cfgFilePath>",
                  "<agentVmList>", "<lodarFlattenSharesEnabled>true<",
                  "<admissionControlPolicy xsi:type=\"ClusterFailoverHostAdmissionControlPolicy\">",
                  "<failoverHosts type=\"HostSystem\" xsi:type=\"ManagedObjectReference\">host-8<",
                  "<defaultVmReadiness><readyCondition>guestHbStatusGreen<",
                  "<vmOrchestration xsi:type=\"CsiVmOrchestrationInfo\">",
                  "<group xsi:type=\"ClusterVmGroup\"><name>db</name>",
                  "<group xsi:type=\"ClusterHostGroup\">",
                  "<rule xsi:type=\"ClusterAntiAffinityRuleSpec\">",
                  "<rule xsi:type=\"ClusterVmHostRuleInfo\">",
                  "<rule xsi:type=\"ClusterDependencyRuleInfo\">"});
   ExpectWritten(MakeMetadataUpdate().Get(),
                 {"xsi:type=\"CsiVirtualMachineMetadataUpdate\"", "<deletedHosts>", "<deletedVms>",
                  "<compatMask>AQD/</compatMask>", "<restartCompat>"});
   ExpectWritten(MakeKvStore().Get(),
                 {"xsi:type=\"CsiKvStore\"", "<keyValues>", "value &lt;&amp;&gt;"});
   ExpectWritten(MakeClusterInfo().Get(),
                 {"xsi:type=\"CsiClusterInfo\"", "<clusterState>Slave<", "<masterId>host-2<"});
   ExpectWritten(MakeDebugData().Get(), {"xsi:type=\"CsiDatastoreDebugData\"",
                                         "<VmName>vm-1</VmName>", "<ignoreProtection>true<"});
}

TEST_F(CsiSoapTest, TheLoginsAreRequestedByTheirOwnElements) {
   const Ostra::Arguments kelArguments{Ostra::Primitive<std::string>::Create("qoruser"),
                                       Ostra::Primitive<std::string>::Create("pw"),
                                       Ostra::Primitive<int>::Create(443)};
   std::string kel = RequestBody(ManagedTypeOf<Csi::KelService>(), "login", kelArguments);
   EXPECT_NE(kel.find("<KelServiceLogin"), std::string::npos) << kel;
   EXPECT_NE(kel.find("<kovdPort>443</kovdPort>"), std::string::npos) << kel;
   std::string ha =
       RequestBody(ManagedTypeOf<Csi::HaService>(), "login", {kelArguments[0], kelArguments[1]});
   EXPECT_NE(ha.find("<HaServiceLogin"), std::string::npos) << ha;
   EXPECT_EQ(ha.find("KelServiceLogin"), std::string::npos) << ha;

   // The served object takes the element as its login.
   serviceStub->Login("qoruser", "pw", 443);
   ServedKelService::Given given = service->GetGiven();
   EXPECT_EQ(given.method, "login");
   EXPECT_EQ(given.username, "qoruser");
   EXPECT_EQ(given.kovdPort, 443);
}

TEST_F(CsiSoapTest, TheAgentsValuesTravelThereAndBackUnchanged) {
   Ref<Csi::HostList> list = MakeHostList();
   serviceStub->SetHostList(list.Get(), Pelion::Optional<std::string>("host-1"));
   ServedKelService::Given given = service->GetGiven();
   ExpectSame(list.Get(), given.hostList.Get());
   ASSERT_TRUE(given.hostId.IsSet());
   EXPECT_EQ(*given.hostId, "host-1");
   Ref<Csi::HostList> back;
   serviceStub->RetrieveHostList(back);
   ExpectSame(list.Get(), back.Get());
   serviceStub->SetHostList(list.Get(), Pelion::Optional<std::string>());
   EXPECT_FALSE(service->GetGiven().hostId.IsSet());

   Ref<Csi::ConfigInfoEx> config = MakeConfig();
   serviceStub->SetClusterConfig(config.Get());
   Ref<Csi::ConfigInfoEx> received = service->GetGiven().config;
   ExpectSame(config.Get(), received.Get());
   ASSERT_EQ(received->GetRuvoVmConfig()->GetLength(), 1u);
   EXPECT_NE(
       dynamic_cast<Csi::RuvoVmConfigInfo*>(received->GetRuvoVmConfig()->GetElements()[0].Get()),
       nullptr);

   // Sent where the base type is declared, the update arrives as itself.
   Ref<Csi::VirtualMachineMetadataUpdate> update = MakeMetadataUpdate();
   serviceStub->SetVmMetadata(update.Get());
   ExpectSame(update.Get(), service->GetGiven().vmMetadata.Get());

   Ref<Csi::KvStore> store = MakeKvStore();
   serviceStub->SetKvStore(store.Get(), true);
   given = service->GetGiven();
   ExpectSame(store.Get(), given.kvStore.Get());
   EXPECT_TRUE(given.isUpdate);

   Ref<Csi::ClusterInfo> info = MakeClusterInfo();
   service->SetClusterInfo(info.Get());
   Ref<Csi::ClusterInfo> state;
   serviceStub->RetrieveClusterInfo(state);
   ExpectSame(info.Get(), state.Get());

   Ref<Csi::DatastoreDebugData> data = MakeDebugData();
   debugStub->EnableTag("ClusterFileIO_WritesFail", data.Get());
   Ref<Csi::DebugData> tagData;
   debugStub->GetTagData("ClusterFileIO_WritesFail", tagData);
   ExpectSame(data.Get(), tagData.Get());
   bool enabled = false;
   debugStub->IsTagEnabled("ClusterFileIO_ReadsFail", enabled);
   EXPECT_FALSE(enabled);
   debugStub->GetTagData("ClusterFileIO_ReadsFail", tagData);
   EXPECT_EQ(tagData, nullptr);
}

} // namespace
