// The configuration and VM metadata the management server makes from its cluster file.
#include "tools/mgmt-standin/ClusterObjects.h"
#include "gen/csi/HostInfo.h"
#include "gen/csi/HostList.h"
#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmOrchestrationInfo.h"
#include "gen/tovan/cluster/AffinityRuleSpec.h"
#include "gen/tovan/cluster/AntiAffinityRuleSpec.h"
#include "gen/tovan/cluster/DependencyRuleInfo.h"
#include "gen/tovan/cluster/FailoverHostAdmissionControlPolicy.h"
#include "gen/tovan/cluster/HostGroup.h"
#include "gen/tovan/cluster/OrchestrationInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "gen/tovan/cluster/TpxtoolsMonitoringSettings.h"
#include "gen/tovan/cluster/VmComponentProtectionSettings.h"
#include "gen/tovan/cluster/VmGroup.h"
#include "gen/tovan/cluster/VmHostRuleInfo.h"
#include "gen/tovan/cluster/VmReadiness.h"
#include "gen/tovan/option/OptionValue.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kObjectsHead =
    "faultDomainId fd-1\nclient c.pem k.pem\n"
    "agent kel1 host-1 h1 10.0.0.1 AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD p\n"
    "agent kel2 host-2 h2 10.0.0.2 AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DE p\n"
    "agent kel3 host-3 h3 10.0.0.3 AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DF p\n";

MgmtStandin::ClusterFile Parsed(const std::string& lines) {
   MgmtStandin::ClusterFile cluster;
   std::string error;
   EXPECT_TRUE(MgmtStandin::ParseClusterFile(kObjectsHead + lines, cluster, error)) << error;
   return cluster;
}

std::vector<std::string> OptionLines(Tovan::Cluster::RuvoConfigInfo* ruvo) {
   std::vector<std::string> lines;
   for (uint32_t i = 0; ruvo->GetOption() && i < ruvo->GetOption()->GetLength(); ++i) {
      Tovan::Option::OptionValue* option = ruvo->GetOption()->Get(i);
      auto* value = dynamic_cast<Ostra::Primitive<std::string>*>(option->GetValue());
      lines.push_back(option->GetKey() + "=" + (value ? value->GetValue() : "(not a string)"));
   }
   return lines;
}

TEST(MgmtClusterObjects, AFileWithoutSettingsSendsOnlyTheIsolationAddress) {
   Pelion::Ref<Csi::ConfigInfoEx> config = MakeConfig(Parsed("isolationAddress 10.0.0.254\n"));
   EXPECT_EQ(config->GetVersion(), 1);
   EXPECT_EQ(config->GetFaultDomainId(), "fd-1");
   Tovan::Cluster::RuvoConfigInfo* ruvo = config->GetRuvoConfig();
   ASSERT_NE(ruvo, nullptr);
   EXPECT_EQ(OptionLines(ruvo), (std::vector<std::string>{"ruvo.isolationAddress0=10.0.0.254"}));
   EXPECT_FALSE(ruvo->GetVmMonitoring().IsSet());
   EXPECT_FALSE(ruvo->GetVmComponentProtecting().IsSet());
   EXPECT_EQ(ruvo->GetDefaultVmSettings(), nullptr);
   EXPECT_EQ(config->GetRuvoVmConfig()->GetLength(), 0u);
   EXPECT_EQ(OptionLines(MakeConfig(Parsed(""))->GetRuvoConfig()), std::vector<std::string>{});
}

TEST(MgmtClusterObjects, TheHostListTakesTheFilesVersionAndHeartbeatDatastores) {
   EXPECT_EQ(MakeHostList(Parsed(""))->GetVersion(), 1);
   Pelion::Ref<Csi::HostList> list =
       MakeHostList(Parsed("hostListVersion 4\nheartbeatDatastore /v/ds1\n"));
   EXPECT_EQ(list->GetVersion(), 4);
   ASSERT_EQ(list->GetHost()->GetLength(), 3u);
   EXPECT_EQ(list->GetHost()->Get(2)->GetHeartbeatDatastore()->GetElements(),
             std::vector<std::string>{"/v/ds1"});
}

// A datastore that only some hosts mount is only their heartbeat datastore.
TEST(MgmtClusterObjects, AHostsOwnHeartbeatDatastoresReplaceEveryHosts) {
   Pelion::Ref<Csi::HostList> list = MakeHostList(
       Parsed("heartbeatDatastore /v/ds1\nhostHeartbeatDatastores host-2 /v/ds3 /v/ds1\n"));
   ASSERT_EQ(list->GetHost()->GetLength(), 3u);
   const std::vector<std::vector<std::string>> expected = {
       {"/v/ds1"}, {"/v/ds3", "/v/ds1"}, {"/v/ds1"}};
   for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(list->GetHost()->Get(i)->GetHeartbeatDatastore()->GetElements(), expected[i]) << i;
   }
}

// As an HA cluster's management server does: without both the agents count failover off, and
// storage protection with it.
TEST(MgmtClusterObjects, EveryConfigurationTurnsFailoverAndHostMonitoringOn) {
   for (const char* lines : {"", "vmComponentProtecting enabled\n"}) {
      Pelion::Ref<Csi::ConfigInfoEx> config = MakeConfig(Parsed(lines));
      Tovan::Cluster::RuvoConfigInfo* ruvo = config->GetRuvoConfig();
      ASSERT_TRUE(ruvo->GetEnabled().IsSet()) << lines;
      EXPECT_TRUE(ruvo->GetEnabled().GetValue()) << lines;
      ASSERT_TRUE(ruvo->GetHostMonitoring().IsSet()) << lines;
      EXPECT_EQ(ruvo->GetHostMonitoring().GetValue(), "enabled") << lines;
   }
   // A scenario may still turn host monitoring off.
   EXPECT_EQ(MakeConfig(Parsed("hostMonitoring disabled\n"))
                 ->GetRuvoConfig()
                 ->GetHostMonitoring()
                 .GetValue(),
             "disabled");
}

TEST(MgmtClusterObjects, TheFilesSettingsLandWhereNamed) {
   Pelion::Ref<Csi::ConfigInfoEx> config = MakeConfig(
       Parsed("option das.z 1\nisolationAddress 10.0.0.254\noption das.a x\nconfigVersion 12\n"
              "vmMonitoring vmMonitoringOnly\nvmComponentProtecting enabled\n"
              "hostMonitoring enabled\n"
              "defaultVmSettings restartPriority=medium restartPriorityTimeout=60 "
              "isolationResponse=powerOff vmMonitoring=vmMonitoringOnly clusterSettings=true "
              "failureInterval=30 minUpTime=0 maxFailures=3 maxFailureWindow=3600 "
              "vmStorageProtectionForAPD=restartConservative enableAPDTimeoutForHosts=false "
              "vmTerminateDelayForAPDSec=10 vmReactionOnAPDCleared=reset "
              "vmStorageProtectionForPDL=restartAggressive\n"
              "vmSettings /ds1/a.cfg restartPriority=disabled\n"
              "vmSettings /ds1/b.cfg failureInterval=45\n"
              "vmSettings /ds1/c.cfg vmStorageProtectionForPDL=restartConservative\n"));
   EXPECT_EQ(config->GetVersion(), 12);
   Tovan::Cluster::RuvoConfigInfo* ruvo = config->GetRuvoConfig();
   EXPECT_EQ(OptionLines(ruvo),
             (std::vector<std::string>{"ruvo.isolationAddress0=10.0.0.254", "das.z=1", "das.a=x"}));
   EXPECT_EQ(*ruvo->GetVmMonitoring(), "vmMonitoringOnly");
   EXPECT_EQ(*ruvo->GetVmComponentProtecting(), "enabled");
   EXPECT_EQ(*ruvo->GetHostMonitoring(), "enabled");

   Tovan::Cluster::RuvoVmSettings* all = ruvo->GetDefaultVmSettings();
   ASSERT_NE(all, nullptr);
   EXPECT_EQ(*all->GetRestartPriority(), "medium");
   EXPECT_EQ(*all->GetRestartPriorityTimeout(), 60);
   EXPECT_EQ(*all->GetIsolationResponse(), "powerOff");
   Tovan::Cluster::TpxtoolsMonitoringSettings* monitoring = all->GetTpxtoolsMonitoringSettings();
   ASSERT_NE(monitoring, nullptr);
   EXPECT_EQ(*monitoring->GetVmMonitoring(), "vmMonitoringOnly");
   EXPECT_TRUE(monitoring->GetClusterSettings().IsSet() &&
               monitoring->GetClusterSettings().GetValue());
   EXPECT_EQ(*monitoring->GetFailureInterval(), 30);
   EXPECT_EQ(*monitoring->GetMinUpTime(), 0);
   EXPECT_EQ(*monitoring->GetMaxFailures(), 3);
   EXPECT_EQ(*monitoring->GetMaxFailureWindow(), 3600);
   Tovan::Cluster::VmComponentProtectionSettings* protection =
       all->GetVmComponentProtectionSettings();
   ASSERT_NE(protection, nullptr);
   EXPECT_EQ(*protection->GetVmStorageProtectionForAPD(), "restartConservative");
   EXPECT_TRUE(protection->GetEnableAPDTimeoutForHosts().IsSet() &&
               !protection->GetEnableAPDTimeoutForHosts().GetValue());
   EXPECT_EQ(*protection->GetVmTerminateDelayForAPDSec(), 10);
   EXPECT_EQ(*protection->GetVmReactionOnAPDCleared(), "reset");
   EXPECT_EQ(*protection->GetVmStorageProtectionForPDL(), "restartAggressive");

   // Per VM, in the file's order; a sub-object only when one of its fields is given.
   ASSERT_NE(config->GetRuvoVmConfig(), nullptr);
   ASSERT_EQ(config->GetRuvoVmConfig()->GetLength(), 3u);
   const struct {
      const char* path;
      bool priority;
      bool monitoring;
      bool protection;
   } kVms[] = {{"/ds1/a.cfg", true, false, false},
               {"/ds1/b.cfg", false, true, false},
               {"/ds1/c.cfg", false, false, true}};
   for (uint32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(kVms[i].path);
      auto* vm = dynamic_cast<Csi::RuvoVmConfigInfo*>(config->GetRuvoVmConfig()->Get(i));
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(vm->GetCfgFilePath(), kVms[i].path);
      Tovan::Cluster::RuvoVmSettings* settings = vm->GetRuvoSettings();
      ASSERT_NE(settings, nullptr);
      EXPECT_EQ(settings->GetRestartPriority().IsSet(), kVms[i].priority);
      EXPECT_FALSE(settings->GetIsolationResponse().IsSet());
      EXPECT_EQ(settings->GetTpxtoolsMonitoringSettings() != nullptr, kVms[i].monitoring);
      EXPECT_EQ(settings->GetVmComponentProtectionSettings() != nullptr, kVms[i].protection);
   }
   auto* b = dynamic_cast<Csi::RuvoVmConfigInfo*>(config->GetRuvoVmConfig()->Get(1));
   Tovan::Cluster::TpxtoolsMonitoringSettings* bMonitoring =
       b->GetRuvoSettings()->GetTpxtoolsMonitoringSettings();
   EXPECT_EQ(*bMonitoring->GetFailureInterval(), 45);
   EXPECT_FALSE(bMonitoring->GetMinUpTime().IsSet());
   EXPECT_FALSE(bMonitoring->GetClusterSettings().IsSet());
}

std::vector<std::string> Ids(const Ostra::DataArray<Ostra::MoRef>* refs) {
   std::vector<std::string> ids;
   for (uint32_t i = 0; refs != nullptr && i < refs->GetLength(); ++i) {
      ids.push_back(refs->Get(i)->GetId() + "@" + refs->Get(i)->GetManagedType()->GetName());
   }
   return ids;
}

TEST(MgmtClusterObjects, WithoutPlacementLinesNoPolicyOrchestrationGroupOrRule) {
   Pelion::Ref<Csi::ConfigInfoEx> config = MakeConfig(Parsed("vm /ds1/a.cfg\n"));
   EXPECT_FALSE(config->GetRuvoConfig()->GetAdmissionControlEnabled().IsSet());
   EXPECT_EQ(config->GetRuvoConfig()->GetAdmissionControlPolicy(), nullptr);
   EXPECT_EQ(config->GetOrchestration(), nullptr);
   EXPECT_EQ(config->GetVmOrchestration()->GetLength(), 0u);
   EXPECT_EQ(config->GetGroup()->GetLength(), 0u);
   EXPECT_EQ(config->GetRule()->GetLength(), 0u);
}

// VMs travel as references whose id is the VM's path, hosts as their host id.
TEST(MgmtClusterObjects, PlacementLinesLandAsTheManagementApiTypes) {
   // References name their managed type.
   Ostra::InitTypes();
   Pelion::Ref<Csi::ConfigInfoEx> config = MakeConfig(
       Parsed("vm /ds1/db.cfg\nvm /ds1/app.cfg\nfailoverHosts host-3 host-1\n"
              "vmReadiness guestHbStatusGreen 30\nvmOrchestration /ds1/db.cfg poweredOn -1\n"
              "vmGroup db /ds1/db.cfg\nvmGroup app /ds1/app.cfg\nhostGroup rack host-2\n"
              "affinityRule /ds1/db.cfg /ds1/app.cfg\nantiAffinityRule /ds1/app.cfg /ds1/db.cfg\n"
              "vmHostRule db must rack\nvmHostRule app shouldNot rack\n"
              "dependencyRule app db\n"));
   Tovan::Cluster::RuvoConfigInfo* ruvo = config->GetRuvoConfig();
   ASSERT_TRUE(ruvo->GetAdmissionControlEnabled().IsSet());
   EXPECT_TRUE(ruvo->GetAdmissionControlEnabled().GetValue());
   auto* policy = dynamic_cast<Tovan::Cluster::FailoverHostAdmissionControlPolicy*>(
       ruvo->GetAdmissionControlPolicy());
   ASSERT_NE(policy, nullptr);
   EXPECT_EQ(Ids(policy->GetFailoverHosts()),
             (std::vector<std::string>{"host-3@tovan.HostSystem", "host-1@tovan.HostSystem"}));

   ASSERT_NE(config->GetOrchestration(), nullptr);
   Tovan::Cluster::VmReadiness* readiness = config->GetOrchestration()->GetDefaultVmReadiness();
   ASSERT_NE(readiness, nullptr);
   EXPECT_EQ(*readiness->GetReadyCondition(), "guestHbStatusGreen");
   EXPECT_EQ(*readiness->GetPostReadyDelay(), 30);
   ASSERT_EQ(config->GetVmOrchestration()->GetLength(), 1u);
   auto* vm = dynamic_cast<Csi::VmOrchestrationInfo*>(config->GetVmOrchestration()->Get(0));
   ASSERT_NE(vm, nullptr);
   EXPECT_EQ(vm->GetCfgFilePath(), "/ds1/db.cfg");
   EXPECT_EQ(vm->GetVm()->GetId(), "/ds1/db.cfg");
   EXPECT_EQ(*vm->GetVmReadiness()->GetReadyCondition(), "poweredOn");
   EXPECT_EQ(*vm->GetVmReadiness()->GetPostReadyDelay(), -1);

   // VM groups first, then host groups, each in the file's order.
   ASSERT_EQ(config->GetGroup()->GetLength(), 3u);
   auto* db = dynamic_cast<Tovan::Cluster::VmGroup*>(config->GetGroup()->Get(0));
   ASSERT_NE(db, nullptr);
   EXPECT_EQ(db->GetName(), "db");
   EXPECT_EQ(Ids(db->GetVm()), std::vector<std::string>{"/ds1/db.cfg@tovan.VirtualMachine"});
   auto* rack = dynamic_cast<Tovan::Cluster::HostGroup*>(config->GetGroup()->Get(2));
   ASSERT_NE(rack, nullptr);
   EXPECT_EQ(rack->GetName(), "rack");
   EXPECT_EQ(Ids(rack->GetHost()), std::vector<std::string>{"host-2@tovan.HostSystem"});

   // Rules in the file's order, every one enabled.
   Ostra::DataArray<Tovan::Cluster::RuleInfo>* rules = config->GetRule();
   ASSERT_EQ(rules->GetLength(), 5u);
   for (uint32_t i = 0; i < rules->GetLength(); ++i) {
      EXPECT_TRUE(rules->Get(i)->GetEnabled().IsSet() && rules->Get(i)->GetEnabled().GetValue())
          << i;
   }
   auto* affinity = dynamic_cast<Tovan::Cluster::AffinityRuleSpec*>(rules->Get(0));
   ASSERT_NE(affinity, nullptr);
   EXPECT_EQ(Ids(affinity->GetVm()),
             (std::vector<std::string>{"/ds1/db.cfg@tovan.VirtualMachine",
                                       "/ds1/app.cfg@tovan.VirtualMachine"}));
   auto* anti = dynamic_cast<Tovan::Cluster::AntiAffinityRuleSpec*>(rules->Get(1));
   ASSERT_NE(anti, nullptr);
   EXPECT_EQ(Ids(anti->GetVm()).size(), 2u);
   auto* must = dynamic_cast<Tovan::Cluster::VmHostRuleInfo*>(rules->Get(2));
   ASSERT_NE(must, nullptr);
   EXPECT_TRUE(must->GetMandatory().IsSet() && must->GetMandatory().GetValue());
   EXPECT_EQ(*must->GetVmGroupName(), "db");
   EXPECT_EQ(*must->GetAffineHostGroupName(), "rack");
   EXPECT_FALSE(must->GetAntiAffineHostGroupName().IsSet());
   auto* shouldNot = dynamic_cast<Tovan::Cluster::VmHostRuleInfo*>(rules->Get(3));
   ASSERT_NE(shouldNot, nullptr);
   EXPECT_TRUE(shouldNot->GetMandatory().IsSet() && !shouldNot->GetMandatory().GetValue());
   EXPECT_FALSE(shouldNot->GetAffineHostGroupName().IsSet());
   EXPECT_EQ(*shouldNot->GetAntiAffineHostGroupName(), "rack");
   auto* dependency = dynamic_cast<Tovan::Cluster::DependencyRuleInfo*>(rules->Get(4));
   ASSERT_NE(dependency, nullptr);
   EXPECT_EQ(dependency->GetVmGroup(), "app");
   EXPECT_EQ(dependency->GetDependsOnVmGroup(), "db");
}

std::vector<std::vector<unsigned char>> Masks(const MgmtStandin::ClusterFile& cluster) {
   Pelion::Ref<Csi::VirtualMachineMetadata> metadata = MakeVmMetadata(cluster);
   std::vector<std::vector<unsigned char>> masks;
   Ostra::DataArray<Csi::VmCompatibility>* restart =
       metadata->GetCompatMatrix()->GetRestartCompat();
   for (uint32_t i = 0; i < restart->GetLength(); ++i) {
      EXPECT_EQ(restart->Get(i)->GetIndex(), static_cast<int32_t>(i));
      masks.push_back(restart->Get(i)->GetCompatMask());
   }
   return masks;
}

TEST(MgmtClusterObjects, RestartCompatibilityIsTheNamedHostsOrEveryHost) {
   using MaskList = std::vector<std::vector<unsigned char>>;
   // Host indexes follow the agent lines: host-1 bit 0, host-2 bit 1, host-3 bit 2.
   EXPECT_EQ(Masks(Parsed("vm /ds1/a.cfg\nvm /ds1/b.cfg\nvm /ds1/c.cfg\n"
                          "vmCompat /ds1/c.cfg host-3 host-1\nvmCompat /ds1/a.cfg host-2\n")),
             (MaskList{{0x02}, {0x07}, {0x05}}));
   EXPECT_EQ(Masks(Parsed("vm /ds1/a.cfg\n")), (MaskList{{0x07}}));

   // A ninth host takes the second byte.
   std::string nine;
   for (int host = 4; host <= 9; ++host) {
      nine += "agent kel" + std::to_string(host) + " host-" + std::to_string(host) + " h 10.0.0." +
              std::to_string(host) + " AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:" +
              std::to_string(10 + host) + " p\n";
   }
   EXPECT_EQ(
       Masks(Parsed(nine + "vm /ds1/a.cfg\nvm /ds1/b.cfg\nvmCompat /ds1/a.cfg host-9 host-8\n")),
       (MaskList{{0x80, 0x01}, {0xff, 0x01}}));
}

TEST(MgmtClusterObjects, MandatoryVmHostRulesNarrowTheCompatibility) {
   using MaskList = std::vector<std::vector<unsigned char>>;
   // a: must on rack (host-1, host-2) and vmCompat host-2 host-3; b: mustNot on rack; c: only
   // soft rules, left to placement.
   EXPECT_EQ(Masks(Parsed("vm /ds1/a.cfg\nvm /ds1/b.cfg\nvm /ds1/c.cfg\n"
                          "vmGroup ga /ds1/a.cfg\nvmGroup gb /ds1/b.cfg\nvmGroup gc /ds1/c.cfg\n"
                          "hostGroup rack host-1 host-2\nvmCompat /ds1/a.cfg host-2 host-3\n"
                          "vmHostRule ga must rack\nvmHostRule gb mustNot rack\n"
                          "vmHostRule gc should rack\nvmHostRule gc shouldNot rack\n")),
             (MaskList{{0x02}, {0x04}, {0x07}}));
   // A must rule on a group of no host leaves the VM nowhere to restart.
   EXPECT_EQ(Masks(Parsed("vm /ds1/a.cfg\nvmGroup ga /ds1/a.cfg\nhostGroup none host-3\n"
                          "vmHostRule ga must none\nvmHostRule ga mustNot none\n")),
             (MaskList{{0x00}}));
}

TEST(MgmtClusterObjects, TheMetadataAndItsUpdateTakeTheFilesVersion) {
   const MgmtStandin::ClusterFile cluster = Parsed("vm /ds1/a.cfg\nvmMetadataVersion 41\n");
   EXPECT_EQ(MakeVmMetadata(cluster)->GetVersion(), 41);
   EXPECT_EQ(MakeVmMetadataUpdate(cluster)->GetVersion(), 42);
   EXPECT_EQ(MakeVmMetadataUpdate(Parsed(""))->GetVersion(), 2);
}

} // namespace
