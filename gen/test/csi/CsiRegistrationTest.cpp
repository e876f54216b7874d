// The agent's API package as the type map holds it: its version and how it sees the management
// and profiler APIs, the 46 types of its first unit and the 2 faults of its second, the
// managed types' members, and the type getters before registration.
#include "gen/csi/AgentVmInfo.h"
#include "gen/csi/ClusterFileIODebugData.h"
#include "gen/csi/ClusterInfo.h"
#include "gen/csi/ClusterInfo/ClusterState.h"
#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/DatastoreDebugData.h"
#include "gen/csi/DebugData.h"
#include "gen/csi/DebugData/tags.h"
#include "gen/csi/DebugManager.h"
#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HaService.h"
#include "gen/csi/HostInfo.h"
#include "gen/csi/HostInfo/HostInfoState.h"
#include "gen/csi/HostList.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/KelService.h"
#include "gen/csi/KeyValue.h"
#include "gen/csi/KvStore.h"
#include "gen/csi/LockedDatastoreInfo.h"
#include "gen/csi/LogsvcManager.h"
#include "gen/csi/LogsvcManager/LogInfo.h"
#include "gen/csi/NotPlacedVmInfo.h"
#include "gen/csi/NotPlacedVmInfo/VmStatus.h"
#include "gen/csi/PlacementEngineCapability.h"
#include "gen/csi/PlacementEngineSpec.h"
#include "gen/csi/PlacementEngineStatus.h"
#include "gen/csi/PlacementRecommendation.h"
#include "gen/csi/PlacementRequest.h"
#include "gen/csi/PlacementRequestEntry.h"
#include "gen/csi/PlacementRequestEntry/HostPreferenceType.h"
#include "gen/csi/PlacementService.h"
#include "gen/csi/PlacementType.h"
#include "gen/csi/PlacementUpdate.h"
#include "gen/csi/PlacementUpdate/PlacementRequestStatus.h"
#include "gen/csi/ProfileManager.h"
#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/csi/ServiceInstance.h"
#include "gen/csi/SimpleHostRecommendation.h"
#include "gen/csi/SlaveInfo.h"
#include "gen/csi/SlaveInfo/SlaveState.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "gen/csi/VirtualMachineMetadataUpdate.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmOrchestrationInfo.h"
#include "gen/csi/VmProtectionList.h"
#include "gen/csi/fault/FailoverAbort.h"
#include "gen/csi/fault/NotAuthenticated.h"
#include "gen/tovan/Task.h"
#include "gen/tovan/fault/NoPermission.h"
#include "ostra/DataObjectType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Registration.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "ostra/nalva/fault/SecurityError.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Pelion::Ref;

// Read during static initialisation, before any registration has run.
const bool kGettersWereNullBeforeRegistration =
    Ostra::GetType<Csi::HostList>() == nullptr &&
    Ostra::GetType<Csi::ClusterInfo::ClusterState>() == nullptr &&
    Ostra::GetType<Csi::KelService>() == nullptr &&
    Ostra::GetType<Csi::Fault::NotAuthenticated>() == nullptr;

struct Registered {
   Ostra::Type* (*getter)();
   const char* name;
   int32_t kind;
   const char* wire;
   // The base's dotted name; null for enumerations.
   const char* base;
   const char* version;
};

constexpr const char* kCsi = "csi.version.version1";
constexpr const char* kDynamic = "nalva.DynamicData";
constexpr const char* kManaged = "nalva.ManagedObject";

// The first unit, in the package's order: data types, enumerations, managed types.
const Registered kTypes[] = {
    {&Ostra::GetType<Csi::DebugData>, "csi.DebugData", 16, "CsiDebugData", kDynamic, kCsi},
    {&Ostra::GetType<Csi::LockedDatastoreInfo>, "csi.LockedDatastoreInfo", 16,
     "CsiLockedDatastoreInfo", kDynamic, kCsi},
    {&Ostra::GetType<Csi::HostInfo>, "csi.HostInfo", 16, "CsiHostInfo", kDynamic, kCsi},
    {&Ostra::GetType<Csi::HostList>, "csi.HostList", 16, "CsiHostList", kDynamic, kCsi},
    {&Ostra::GetType<Csi::VirtualMachineMetadata>, "csi.VirtualMachineMetadata", 16,
     "CsiVirtualMachineMetadata", kDynamic, kCsi},
    {&Ostra::GetType<Csi::DictionaryEntry>, "csi.DictionaryEntry", 16, "CsiDictionaryEntry",
     kDynamic, kCsi},
    {&Ostra::GetType<Csi::HostVmDictionary>, "csi.HostVmDictionary", 16, "CsiHostVmDictionary",
     kDynamic, kCsi},
    {&Ostra::GetType<Csi::VmCompatMatrix>, "csi.VmCompatMatrix", 16, "CsiVmCompatMatrix", kDynamic,
     kCsi},
    {&Ostra::GetType<Csi::VmCompatibility>, "csi.VmCompatibility", 16, "CsiVmCompatibility",
     kDynamic, kCsi},
    {&Ostra::GetType<Csi::VmProtectionList>, "csi.VmProtectionList", 16, "CsiVmProtectionList",
     kDynamic, kCsi},
    {&Ostra::GetType<Csi::VirtualMachineMetadataUpdate>, "csi.VirtualMachineMetadataUpdate", 16,
     "CsiVirtualMachineMetadataUpdate", "csi.VirtualMachineMetadata", kCsi},
    {&Ostra::GetType<Csi::RuvoVmConfigInfo>, "csi.RuvoVmConfigInfo", 16, "CsiRuvoVmConfigInfo",
     "tovan.cluster.RuvoVmConfigInfo", "tovan.version.version1"},
    {&Ostra::GetType<Csi::VmOrchestrationInfo>, "csi.VmOrchestrationInfo", 16,
     "CsiVmOrchestrationInfo", "tovan.cluster.VmOrchestrationInfo", "tovan.version.version11"},
    {&Ostra::GetType<Csi::ConfigInfoEx>, "csi.ConfigInfoEx", 16, "CsiConfigInfoEx",
     "tovan.cluster.ConfigInfoEx", kCsi},
    {&Ostra::GetType<Csi::AgentVmInfo>, "csi.AgentVmInfo", 16, "CsiAgentVmInfo", kDynamic, kCsi},
    {&Ostra::GetType<Csi::ClusterInfo>, "csi.ClusterInfo", 16, "CsiClusterInfo", kDynamic, kCsi},
    {&Ostra::GetType<Csi::SlaveInfo>, "csi.SlaveInfo", 16, "CsiSlaveInfo", kDynamic, kCsi},
    {&Ostra::GetType<Csi::KeyValue>, "csi.KeyValue", 16, "CsiKeyValue", kDynamic, kCsi},
    {&Ostra::GetType<Csi::KvStore>, "csi.KvStore", 16, "CsiKvStore", kDynamic, kCsi},
    {&Ostra::GetType<Csi::LogsvcManager::LogInfo>, "csi.LogsvcManager.LogInfo", 16,
     "CsiLogsvcManagerLogInfo", kDynamic, kCsi},
    {&Ostra::GetType<Csi::PlacementEngineCapability>, "csi.PlacementEngineCapability", 16,
     "CsiPlacementEngineCapability", kDynamic, kCsi},
    {&Ostra::GetType<Csi::PlacementEngineSpec>, "csi.PlacementEngineSpec", 16,
     "CsiPlacementEngineSpec", kDynamic, kCsi},
    {&Ostra::GetType<Csi::PlacementEngineStatus>, "csi.PlacementEngineStatus", 16,
     "CsiPlacementEngineStatus", kDynamic, kCsi},
    {&Ostra::GetType<Csi::PlacementRequestEntry>, "csi.PlacementRequestEntry", 16,
     "CsiPlacementRequestEntry", kDynamic, kCsi},
    {&Ostra::GetType<Csi::PlacementRequest>, "csi.PlacementRequest", 16, "CsiPlacementRequest",
     kDynamic, kCsi},
    {&Ostra::GetType<Csi::PlacementRecommendation>, "csi.PlacementRecommendation", 16,
     "CsiPlacementRecommendation", kDynamic, kCsi},
    {&Ostra::GetType<Csi::SimpleHostRecommendation>, "csi.SimpleHostRecommendation", 16,
     "CsiSimpleHostRecommendation", "csi.PlacementRecommendation", kCsi},
    {&Ostra::GetType<Csi::NotPlacedVmInfo>, "csi.NotPlacedVmInfo", 16, "CsiNotPlacedVmInfo",
     kDynamic, kCsi},
    {&Ostra::GetType<Csi::PlacementUpdate>, "csi.PlacementUpdate", 16, "CsiPlacementUpdate",
     kDynamic, kCsi},
    {&Ostra::GetType<Csi::ClusterFileIODebugData>, "csi.ClusterFileIODebugData", 16,
     "CsiClusterFileIODebugData", "csi.DebugData", kCsi},
    {&Ostra::GetType<Csi::DatastoreDebugData>, "csi.DatastoreDebugData", 16,
     "CsiDatastoreDebugData", "csi.DebugData", kCsi},
    {&Ostra::GetType<Csi::DebugData::tags>, "csi.DebugData.tags", 15, "CsiDebugDataTags", nullptr,
     kCsi},
    {&Ostra::GetType<Csi::HostInfo::HostInfoState>, "csi.HostInfo.HostInfoState", 15,
     "CsiHostInfoHostInfoState", nullptr, kCsi},
    {&Ostra::GetType<Csi::ClusterInfo::ClusterState>, "csi.ClusterInfo.ClusterState", 15,
     "CsiClusterInfoClusterState", nullptr, kCsi},
    {&Ostra::GetType<Csi::SlaveInfo::SlaveState>, "csi.SlaveInfo.SlaveState", 15,
     "CsiSlaveInfoSlaveState", nullptr, kCsi},
    {&Ostra::GetType<Csi::PlacementType>, "csi.PlacementType", 15, "CsiPlacementType", nullptr,
     kCsi},
    {&Ostra::GetType<Csi::PlacementRequestEntry::HostPreferenceType>,
     "csi.PlacementRequestEntry.HostPreferenceType", 15,
     "CsiPlacementRequestEntryHostPreferenceType", nullptr, kCsi},
    {&Ostra::GetType<Csi::NotPlacedVmInfo::VmStatus>, "csi.NotPlacedVmInfo.VmStatus", 15,
     "CsiNotPlacedVmInfoVmStatus", nullptr, kCsi},
    {&Ostra::GetType<Csi::PlacementUpdate::PlacementRequestStatus>,
     "csi.PlacementUpdate.PlacementRequestStatus", 15, "CsiPlacementUpdatePlacementRequestStatus",
     nullptr, kCsi},
    {&Ostra::GetType<Csi::DebugManager>, "csi.DebugManager", 18, "CsiDebugManager", kManaged, kCsi},
    {&Ostra::GetType<Csi::KelService>, "csi.KelService", 18, "CsiKelService", kManaged, kCsi},
    {&Ostra::GetType<Csi::HaService>, "csi.HaService", 18, "CsiHaService", kManaged, kCsi},
    {&Ostra::GetType<Csi::LogsvcManager>, "csi.LogsvcManager", 18, "CsiLogsvcManager", kManaged,
     kCsi},
    {&Ostra::GetType<Csi::PlacementService>, "csi.PlacementService", 18, "CsiPlacementService",
     kManaged, kCsi},
    {&Ostra::GetType<Csi::ProfileManager>, "csi.ProfileManager", 18, "CsiProfileManager", kManaged,
     kCsi},
    {&Ostra::GetType<Csi::ServiceInstance>, "csi.ServiceInstance", 18, "CsiServiceInstance",
     kManaged, kCsi},
};

// The second unit.
const Registered kFaults[] = {
    {&Ostra::GetType<Csi::Fault::FailoverAbort>, "csi.fault.FailoverAbort", 17,
     "CsiFaultFailoverAbort", "nalva.MethodFault", kCsi},
    {&Ostra::GetType<Csi::Fault::NotAuthenticated>, "csi.fault.NotAuthenticated", 17,
     "CsiFaultNotAuthenticated", "nalva.fault.SecurityError", kCsi},
};

class CsiRegistrationTest : public ::testing::Test {
protected:
   void SetUp() override {
      Ostra::InitTypes();
      csi = Ostra::GetVersion(kCsi);
   }

   // Each registered by its name, found by its wire name in the package's version.
   void ExpectRegistered(const Registered* begin, const Registered* end) {
      for (const Registered* r = begin; r != end; ++r) {
         SCOPED_TRACE(r->name);
         Ostra::Type* type = r->getter();
         ASSERT_NE(type, nullptr);
         EXPECT_EQ(Ostra::GetTypeMap()->LookupType(r->name), type);
         EXPECT_EQ(type->GetName(), r->name);
         EXPECT_EQ(type->GetKind(), r->kind);
         EXPECT_EQ(type->GetWireName(), r->wire);
         EXPECT_EQ(type->GetVersion()->GetName(), r->version);
         if (r->base != nullptr) {
            ASSERT_NE(type->GetBaseType(), nullptr);
            EXPECT_EQ(type->GetBaseType()->GetName(), r->base);
         }
         EXPECT_EQ(csi->FindType(r->wire), type);
      }
   }

   Ostra::Version* csi = nullptr;
};

TEST(CsiRegistrationBeforeInit, TheGettersAreNullUntilTheTypesAreMade) {
   EXPECT_TRUE(kGettersWereNullBeforeRegistration);
}

TEST_F(CsiRegistrationTest, TheVersionSeesTheManagementAndProfilerApisThroughQor) {
   EXPECT_EQ(Ostra::FindVersion("csi", "1.0"), csi);
   EXPECT_EQ(csi->GetNamespace(), "csi");
   EXPECT_EQ(csi->GetVersionId(), "1.0");
   EXPECT_EQ(csi->GetFallbackNamespace(), "");
   EXPECT_FALSE(csi->IsNamespaceDefault());
   EXPECT_FALSE(csi->GetSecondFlag());
   EXPECT_EQ(csi->GetTaskType(), Ostra::GetType<Tovan::Task>());
   Ostra::Version* qor11 = Ostra::GetVersion("qor.version.version11");
   EXPECT_EQ(Ostra::FindVersion("qor", "11.0"), qor11);
   for (const char* older :
        {"qor.version.version11", "tovan.version.version11", "tovan.version.version1",
         "qor.version.version1", "nalva.query.version.version4", "nalva.version.version2"}) {
      SCOPED_TRACE(older);
      EXPECT_TRUE(csi->IsCompatible(Ostra::GetVersion(older)));
   }
   EXPECT_FALSE(csi->IsCompatible(Ostra::GetVersion("tovan.version.stable")));
   EXPECT_FALSE(qor11->IsCompatible(csi));
   for (const char* wire : {"ClusterConfigInfoEx", "AboutInfo", "Event", "Profiler"}) {
      SCOPED_TRACE(wire);
      EXPECT_NO_THROW(csi->FindType(wire));
   }
}

TEST_F(CsiRegistrationTest, TheFirstUnitRegistersItsFortySixTypes) {
   ASSERT_EQ(std::size(kTypes), 46u);
   ExpectRegistered(std::begin(kTypes), std::end(kTypes));
}

TEST_F(CsiRegistrationTest, TheSecondUnitRegistersTheTwoFaultsUnderTheSamePackage) {
   ASSERT_EQ(std::size(kFaults), 2u);
   ExpectRegistered(std::begin(kFaults), std::end(kFaults));
   Ref<Csi::Fault::NotAuthenticated> fault(new Csi::Fault::NotAuthenticated());
   try {
      fault->Throw();
      ADD_FAILURE() << "not thrown";
   } catch (const Ostra::Fault::SecurityError::Exception& e) {
      EXPECT_EQ(e.GetFault(), fault.Get());
      EXPECT_STREQ(e.what(), "csi.fault.NotAuthenticated");
   }
   Ref<Csi::Fault::FailoverAbort> abort(new Csi::Fault::FailoverAbort());
   std::unique_ptr<Pelion::Exception> made(abort->CreateException());
   auto* typed = dynamic_cast<Csi::Fault::FailoverAbort::Exception*>(made.get());
   ASSERT_NE(typed, nullptr);
   EXPECT_EQ(typed->GetFault(), abort.Get());
}

TEST_F(CsiRegistrationTest, TypesExtendingTheManagementApiKeepItsVersions) {
   Ostra::Type* ruvoVm = Ostra::GetType<Csi::RuvoVmConfigInfo>();
   Ostra::Type* orchestration = Ostra::GetType<Csi::VmOrchestrationInfo>();
   for (const char* version : {"tovan.version.version1", "tovan.version.version10", kCsi}) {
      SCOPED_TRACE(version);
      EXPECT_TRUE(ruvoVm->IsVisibleIn(Ostra::GetVersion(version)));
   }
   EXPECT_FALSE(ruvoVm->IsVisibleIn(Ostra::GetVersion("qor.version.version1")));
   EXPECT_TRUE(orchestration->IsVisibleIn(Ostra::GetVersion("tovan.version.version11")));
   EXPECT_TRUE(orchestration->IsVisibleIn(csi));
   EXPECT_FALSE(orchestration->IsVisibleIn(Ostra::GetVersion("tovan.version.version10")));
   auto* own = Ostra::CheckedCast<Ostra::DataObjectType>(orchestration);
   EXPECT_EQ(own->FindProperty("cfgFilePath")->GetVersion()->GetName(), "tovan.version.version11");
   // Everything else of the package stays out of the management API's versions.
   EXPECT_FALSE(
       Ostra::GetType<Csi::ConfigInfoEx>()->IsVisibleIn(Ostra::GetVersion("tovan.version.stable")));
}

struct Members {
   Ostra::Type* (*getter)();
   size_t methods;
   std::vector<const char*> properties;
};

TEST_F(CsiRegistrationTest, ManagedTypesListTheirMethodsThenTheirReadOnlyProperties) {
   const Members kMembers[] = {
       {&Ostra::GetType<Csi::DebugManager>, 5, {}},
       {&Ostra::GetType<Csi::KelService>,
        16,
        {"debugManager", "about", "serverTime", "slave", "clusterState", "protectedVm",
         "vmUnprotectRequest", "lockedDatastore", "event", "profileManager", "profiler"}},
       {&Ostra::GetType<Csi::HaService>, 3, {}},
       {&Ostra::GetType<Csi::LogsvcManager>, 2, {}},
       {&Ostra::GetType<Csi::PlacementService>, 4, {}},
       {&Ostra::GetType<Csi::ProfileManager>, 4, {}},
       {&Ostra::GetType<Csi::ServiceInstance>, 2, {"logsvcManager"}},
   };
   for (const Members& m : kMembers) {
      auto* type = Ostra::CheckedCast<Ostra::ManagedObjectType>(m.getter());
      SCOPED_TRACE(type->GetName());
      std::vector<Ostra::ManagedMethod*> methods;
      type->GetMethods(methods, false);
      EXPECT_EQ(methods.size(), m.methods);
      std::vector<Ostra::ManagedProperty*> properties;
      type->GetProperties(properties);
      ASSERT_EQ(properties.size(), m.properties.size());
      for (size_t i = 0; i < properties.size(); ++i) {
         EXPECT_EQ(properties[i]->GetName(), m.properties[i]);
         EXPECT_TRUE(properties[i]->IsReadOnly());
         EXPECT_EQ(properties[i]->IsOptional(), properties[i]->IsArray());
         EXPECT_EQ(type->FindProperty(m.properties[i]), properties[i]);
      }
   }
}

// Request elements by the wire names of the methods, unique in the package's version.
struct Method {
   const char* wire;
   const char* type;
   const char* name;
};

TEST_F(CsiRegistrationTest, RequestElementsNameTheirMethods) {
   const Method kMethods[] = {
       {"KelServiceLogin", "csi.KelService", "login"},
       {"HaServiceLogin", "csi.HaService", "login"},
       {"DumpDebugInfo", "csi.KelService", "dumpDebugInfo"},
       {"HaServiceDumpDebugInfo", "csi.HaService", "dumpDebugInfo"},
       {"KelServiceShutdown", "csi.KelService", "shutdown"},
       {"Shutdown", "csi.ServiceInstance", "shutdown"},
       {"CsiRefresh", "csi.ServiceInstance", "refresh"},
       {"SetKvStore", "csi.KelService", "SetKvStore"},
       {"RegisterRemotePlacementEngine", "csi.PlacementService", "RegisterRemotePlacementEngine"},
       {"GetLoggers", "csi.LogsvcManager", "getLoggers"},
   };
   for (const Method& m : kMethods) {
      SCOPED_TRACE(m.wire);
      Ref<Ostra::ManagedMethod> method = csi->FindMethod(m.wire);
      ASSERT_TRUE(method);
      EXPECT_EQ(method->GetDeclaringType()->GetName(), m.type);
      EXPECT_EQ(method->GetName(), m.name);
      EXPECT_EQ(method->GetWireName(), m.wire);
   }
   // The plain "Login" is the host agent's, seen through the version pairing: neither csi
   // login answers to it.
   EXPECT_EQ(csi->FindMethod("Login")->GetDeclaringType()->GetName(), "tovan.SessionManager");
}

TEST_F(CsiRegistrationTest, BothLoginsKeepThePasswordSecretAndDeclareInvalidLogin) {
   for (const char* wire : {"KelServiceLogin", "HaServiceLogin"}) {
      SCOPED_TRACE(wire);
      Ref<Ostra::ManagedMethod> login = csi->FindMethod(wire);
      const auto& parameters = login->GetParameters();
      ASSERT_GE(parameters.size(), 2u);
      EXPECT_EQ(parameters[0]->GetName(), "username");
      EXPECT_FALSE(parameters[0]->IsSecret());
      EXPECT_EQ(parameters[1]->GetName(), "password");
      EXPECT_TRUE(parameters[1]->IsSecret());
      std::vector<Ostra::DataObjectType*> faults;
      login->GetFaults(faults);
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults[0]->GetName(), "tovan.fault.InvalidLogin");
      EXPECT_EQ(login->GetResult(), nullptr);
   }
   std::vector<Ostra::DataObjectType*> faults;
   csi->FindMethod("SetDatastoreDisabled")->GetFaults(faults);
   ASSERT_EQ(faults.size(), 1u);
   EXPECT_EQ(faults[0]->GetName(), "tovan.fault.QuiesceDatastoreIOForHAFailed");
   EXPECT_TRUE(
       Ostra::CheckedCast<Ostra::DataObjectType>(Ostra::GetType<Tovan::Fault::NoPermission>())
           ->IsA(Ostra::GetType<Ostra::Fault::SecurityError>()));
}

} // namespace
