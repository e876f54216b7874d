// Makes the host list, the configuration and the VM metadata.
#include "tools/mgmt-standin/ClusterObjects.h"

#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostInfo.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmOrchestrationInfo.h"
#include "gen/csi/VmProtectionList.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/VirtualMachine.h"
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
#include "ostra/Array.h"
#include "ostra/Primitive.h"
#include "ostra/TypedMoRefs.h"

#include <algorithm>
#include <vector>

namespace MgmtStandin {

namespace {

// The agents know a VM by its path and a host by its id: references carry them as their ids.
using Ostra::MakeRef;
using Ostra::MakeRefs;
using Pelion::Ref;

Ref<Tovan::Option::OptionValue> MakeOption(const std::string& key, const std::string& value) {
   Ref<Tovan::Option::OptionValue> option(new Tovan::Option::OptionValue());
   option->SetKey(key);
   option->SetValue(Ostra::Primitive<std::string>::Create(value).Get());
   return option;
}

Ref<Tovan::Cluster::TpxtoolsMonitoringSettings> MakeMonitoringSettings(const VmSettings& given) {
   if (!given.vmMonitoring && !given.clusterSettings && !given.failureInterval &&
       !given.minUpTime && !given.maxFailures && !given.maxFailureWindow) {
      return nullptr;
   }
   Ref<Tovan::Cluster::TpxtoolsMonitoringSettings> settings(
       new Tovan::Cluster::TpxtoolsMonitoringSettings());
   if (given.vmMonitoring) {
      settings->SetVmMonitoring(*given.vmMonitoring);
   }
   if (given.clusterSettings) {
      settings->SetClusterSettings(*given.clusterSettings);
   }
   if (given.failureInterval) {
      settings->SetFailureInterval(*given.failureInterval);
   }
   if (given.minUpTime) {
      settings->SetMinUpTime(*given.minUpTime);
   }
   if (given.maxFailures) {
      settings->SetMaxFailures(*given.maxFailures);
   }
   if (given.maxFailureWindow) {
      settings->SetMaxFailureWindow(*given.maxFailureWindow);
   }
   return settings;
}

Ref<Tovan::Cluster::VmComponentProtectionSettings> MakeProtectionSettings(const VmSettings& given) {
   if (!given.vmStorageProtectionForAPD && !given.enableAPDTimeoutForHosts &&
       !given.vmTerminateDelayForAPDSec && !given.vmReactionOnAPDCleared &&
       !given.vmStorageProtectionForPDL) {
      return nullptr;
   }
   Ref<Tovan::Cluster::VmComponentProtectionSettings> settings(
       new Tovan::Cluster::VmComponentProtectionSettings());
   if (given.vmStorageProtectionForAPD) {
      settings->SetVmStorageProtectionForAPD(*given.vmStorageProtectionForAPD);
   }
   if (given.enableAPDTimeoutForHosts) {
      settings->SetEnableAPDTimeoutForHosts(*given.enableAPDTimeoutForHosts);
   }
   if (given.vmTerminateDelayForAPDSec) {
      settings->SetVmTerminateDelayForAPDSec(*given.vmTerminateDelayForAPDSec);
   }
   if (given.vmReactionOnAPDCleared) {
      settings->SetVmReactionOnAPDCleared(*given.vmReactionOnAPDCleared);
   }
   if (given.vmStorageProtectionForPDL) {
      settings->SetVmStorageProtectionForPDL(*given.vmStorageProtectionForPDL);
   }
   return settings;
}

Ref<Tovan::Cluster::RuvoVmSettings> MakeVmSettings(const VmSettings& given) {
   Ref<Tovan::Cluster::RuvoVmSettings> settings(new Tovan::Cluster::RuvoVmSettings());
   if (given.restartPriority) {
      settings->SetRestartPriority(*given.restartPriority);
   }
   if (given.restartPriorityTimeout) {
      settings->SetRestartPriorityTimeout(*given.restartPriorityTimeout);
   }
   if (given.isolationResponse) {
      settings->SetIsolationResponse(*given.isolationResponse);
   }
   settings->SetTpxtoolsMonitoringSettings(MakeMonitoringSettings(given).Get());
   settings->SetVmComponentProtectionSettings(MakeProtectionSettings(given).Get());
   return settings;
}

Ref<Tovan::Cluster::VmReadiness> MakeReadiness(const Readiness& given) {
   Ref<Tovan::Cluster::VmReadiness> readiness(new Tovan::Cluster::VmReadiness());
   readiness->SetReadyCondition(given.condition);
   readiness->SetPostReadyDelay(given.delay);
   return readiness;
}

Ref<Tovan::Cluster::RuleInfo> MakeRule(const RuleEntry& given) {
   Ref<Tovan::Cluster::RuleInfo> rule;
   if (given.kind == RuleEntry::kAffinity) {
      Ref<Tovan::Cluster::AffinityRuleSpec> affinity(new Tovan::Cluster::AffinityRuleSpec());
      affinity->SetVm(MakeRefs<Tovan::VirtualMachine>(given.vms).Get());
      rule = affinity.Get();
   } else if (given.kind == RuleEntry::kAntiAffinity) {
      Ref<Tovan::Cluster::AntiAffinityRuleSpec> anti(new Tovan::Cluster::AntiAffinityRuleSpec());
      anti->SetVm(MakeRefs<Tovan::VirtualMachine>(given.vms).Get());
      rule = anti.Get();
   } else if (given.kind == RuleEntry::kVmHost) {
      Ref<Tovan::Cluster::VmHostRuleInfo> vmHost(new Tovan::Cluster::VmHostRuleInfo());
      vmHost->SetMandatory(given.mandatory);
      vmHost->SetVmGroupName(given.vmGroup);
      if (given.affine) {
         vmHost->SetAffineHostGroupName(given.hostGroup);
      } else {
         vmHost->SetAntiAffineHostGroupName(given.hostGroup);
      }
      rule = vmHost.Get();
   } else {
      Ref<Tovan::Cluster::DependencyRuleInfo> dependency(new Tovan::Cluster::DependencyRuleInfo());
      dependency->SetVmGroup(given.vmGroup);
      dependency->SetDependsOnVmGroup(given.dependsOnVmGroup);
      rule = dependency.Get();
   }
   rule->SetEnabled(true);
   return rule;
}

// Failover hosts, orchestration, groups and rules, each only when the file gives it.
void AddPlacementSettings(const ClusterFile& cluster, Tovan::Cluster::RuvoConfigInfo& ruvo,
                          Csi::ConfigInfoEx& config) {
   if (!cluster.failoverHosts.empty()) {
      Ref<Tovan::Cluster::FailoverHostAdmissionControlPolicy> policy(
          new Tovan::Cluster::FailoverHostAdmissionControlPolicy());
      policy->SetFailoverHosts(MakeRefs<Tovan::HostSystem>(cluster.failoverHosts).Get());
      ruvo.SetAdmissionControlEnabled(true);
      ruvo.SetAdmissionControlPolicy(policy.Get());
   }
   if (cluster.vmReadiness) {
      Ref<Tovan::Cluster::OrchestrationInfo> orchestration(new Tovan::Cluster::OrchestrationInfo());
      orchestration->SetDefaultVmReadiness(MakeReadiness(*cluster.vmReadiness).Get());
      config.SetOrchestration(orchestration.Get());
   }
   for (const VmReadinessEntry& given : cluster.vmOrchestration) {
      Ref<Csi::VmOrchestrationInfo> vm(new Csi::VmOrchestrationInfo());
      vm->SetVm(MakeRef<Tovan::VirtualMachine>(given.cfgPath).Get());
      vm->SetVmReadiness(MakeReadiness(given.readiness).Get());
      vm->SetCfgFilePath(given.cfgPath);
      config.GetVmOrchestration()->Append(vm.Get());
   }
   for (const GroupEntry& given : cluster.vmGroups) {
      Ref<Tovan::Cluster::VmGroup> group(new Tovan::Cluster::VmGroup());
      group->SetName(given.name);
      group->SetVm(MakeRefs<Tovan::VirtualMachine>(given.members).Get());
      config.GetGroup()->Append(group.Get());
   }
   for (const GroupEntry& given : cluster.hostGroups) {
      Ref<Tovan::Cluster::HostGroup> group(new Tovan::Cluster::HostGroup());
      group->SetName(given.name);
      group->SetHost(MakeRefs<Tovan::HostSystem>(given.members).Get());
      config.GetGroup()->Append(group.Get());
   }
   for (const RuleEntry& given : cluster.rules) {
      config.GetRule()->Append(MakeRule(given).Get());
   }
}

Ref<Csi::HostVmDictionary> MakeDictionary(const ClusterFile& cluster) {
   Ref<Csi::HostVmDictionary> dictionary(new Csi::HostVmDictionary());
   int32_t index = 0;
   for (const AgentEntry& agent : cluster.agents) {
      Ref<Csi::DictionaryEntry> entry(new Csi::DictionaryEntry());
      entry->SetIndex(index++);
      entry->SetName(agent.hostId);
      dictionary->GetHosts()->Append(entry.Get());
   }
   index = 0;
   for (const std::string& vm : cluster.vms) {
      Ref<Csi::DictionaryEntry> entry(new Csi::DictionaryEntry());
      entry->SetIndex(index++);
      entry->SetName(vm);
      dictionary->GetVms()->Append(entry.Get());
   }
   return dictionary;
}

bool Holds(const std::vector<GroupEntry>& groups, const std::string& group,
           const std::string& member) {
   for (const GroupEntry& entry : groups) {
      if (entry.name == group) {
         return std::find(entry.members.begin(), entry.members.end(), member) !=
                entry.members.end();
      }
   }
   return false;
}

// Whether every mandatory VM-host rule over `vm` lets it run on `host`: a management server
// keeps such rules through the compatibility it sends, placement only applies the soft ones.
bool MandatoryRulesAllow(const ClusterFile& cluster, const std::string& vm,
                         const std::string& host) {
   for (const RuleEntry& rule : cluster.rules) {
      if (rule.kind == RuleEntry::kVmHost && rule.mandatory &&
          Holds(cluster.vmGroups, rule.vmGroup, vm) &&
          Holds(cluster.hostGroups, rule.hostGroup, host) != rule.affine) {
         return false;
      }
   }
   return true;
}

// Bit i (least significant first) for host index i, the dictionary's order.
std::vector<unsigned char> MakeCompatMask(const ClusterFile& cluster, const std::string& vm) {
   const auto named = cluster.vmCompat.find(vm);
   std::vector<unsigned char> mask((cluster.agents.size() + 7) / 8, 0);
   for (size_t host = 0; host < cluster.agents.size(); ++host) {
      bool compatible = named == cluster.vmCompat.end();
      for (size_t i = 0; !compatible && i < named->second.size(); ++i) {
         compatible = named->second[i] == cluster.agents[host].hostId;
      }
      if (compatible && MandatoryRulesAllow(cluster, vm, cluster.agents[host].hostId)) {
         mask[host / 8] |= static_cast<unsigned char>(1u << (host % 8));
      }
   }
   return mask;
}

Ref<Csi::VmCompatMatrix> MakeCompatMatrix(const ClusterFile& cluster) {
   Ref<Csi::VmCompatMatrix> matrix(new Csi::VmCompatMatrix());
   Ref<Ostra::DataArray<Csi::VmCompatibility>> restart(
       new Ostra::DataArray<Csi::VmCompatibility>());
   for (size_t vm = 0; vm < cluster.vms.size(); ++vm) {
      Ref<Csi::VmCompatibility> entry(new Csi::VmCompatibility());
      entry->SetIndex(static_cast<int32_t>(vm));
      entry->SetCompatMask(MakeCompatMask(cluster, cluster.vms[vm]));
      restart->Append(entry.Get());
   }
   matrix->SetRestartCompat(restart.Get());
   return matrix;
}

Ref<Csi::VmProtectionList> MakeProtectionList(const ClusterFile& cluster) {
   Ref<Ostra::Array<int>> indexes(new Ostra::Array<int>());
   for (size_t vm = 0; vm < cluster.vms.size(); ++vm) {
      indexes->GetElements().push_back(static_cast<int>(vm));
   }
   Ref<Csi::VmProtectionList> list(new Csi::VmProtectionList());
   list->SetVms(indexes.Get());
   return list;
}

} // namespace

Ref<Csi::HostList> MakeHostList(const ClusterFile& cluster) {
   Ref<Csi::HostList> list(new Csi::HostList());
   list->SetFaultDomainId(cluster.faultDomainId);
   list->SetVersion(cluster.hostListVersion);
   for (const AgentEntry& agent : cluster.agents) {
      Ref<Csi::HostInfo> host(new Csi::HostInfo());
      host->SetHostId(agent.hostId);
      host->SetHostName(agent.hostName);
      host->SetSslThumbprint(agent.thumbprint);
      host->GetIpAddress()->GetElements() = {agent.address};
      host->SetKovdPort(443);
      host->SetVersion("6.5");
      host->SetBuild("1");
      host->SetHostInfoState("KNOWN");
      const auto own = cluster.hostHeartbeatDatastores.find(agent.hostId);
      host->GetHeartbeatDatastore()->GetElements() =
          own != cluster.hostHeartbeatDatastores.end() ? own->second : cluster.heartbeatDatastores;
      list->GetHost()->Append(host.Get());
   }
   return list;
}

Ref<Csi::ConfigInfoEx> MakeConfig(const ClusterFile& cluster) {
   Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
   config->SetFaultDomainId(cluster.faultDomainId);
   config->SetVersion(cluster.configVersion);
   Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
   // An HA cluster's configuration always names both; the agents' policies read them.
   ruvo->SetEnabled(true);
   ruvo->SetHostMonitoring("enabled");
   Ref<Ostra::DataArray<Tovan::Option::OptionValue>> options(
       new Ostra::DataArray<Tovan::Option::OptionValue>());
   if (!cluster.isolationAddress.empty()) {
      options->Append(MakeOption("ruvo.isolationAddress0", cluster.isolationAddress).Get());
   }
   for (const auto& [key, value] : cluster.options) {
      options->Append(MakeOption(key, value).Get());
   }
   if (options->GetLength() > 0) {
      ruvo->SetOption(options.Get());
   }
   if (!cluster.vmMonitoring.empty()) {
      ruvo->SetVmMonitoring(cluster.vmMonitoring);
   }
   if (!cluster.vmComponentProtecting.empty()) {
      ruvo->SetVmComponentProtecting(cluster.vmComponentProtecting);
   }
   if (!cluster.hostMonitoring.empty()) {
      ruvo->SetHostMonitoring(cluster.hostMonitoring);
   }
   if (cluster.defaultVmSettings) {
      ruvo->SetDefaultVmSettings(MakeVmSettings(*cluster.defaultVmSettings).Get());
   }
   AddPlacementSettings(cluster, *ruvo, *config);
   config->SetRuvoConfig(ruvo.Get());
   if (!cluster.vmSettings.empty()) {
      Ref<Ostra::DataArray<Tovan::Cluster::RuvoVmConfigInfo>> vms(
          new Ostra::DataArray<Tovan::Cluster::RuvoVmConfigInfo>());
      for (const VmSettingsEntry& given : cluster.vmSettings) {
         Ref<Csi::RuvoVmConfigInfo> vm(new Csi::RuvoVmConfigInfo());
         vm->SetCfgFilePath(given.cfgPath);
         vm->SetRuvoSettings(MakeVmSettings(given.settings).Get());
         vms->Append(vm.Get());
      }
      config->SetRuvoVmConfig(vms.Get());
   }
   config->SetLodarFlattenSharesEnabled(false);
   return config;
}

Ref<Csi::VirtualMachineMetadata> MakeVmMetadata(const ClusterFile& cluster) {
   Ref<Csi::VirtualMachineMetadata> full(new Csi::VirtualMachineMetadata());
   full->SetFaultDomainId(cluster.faultDomainId);
   full->SetVersion(cluster.vmMetadataVersion);
   full->SetDictionary(MakeDictionary(cluster).Get());
   full->SetCompatMatrix(MakeCompatMatrix(cluster).Get());
   full->SetProtectionList(MakeProtectionList(cluster).Get());
   return full;
}

Ref<Csi::VirtualMachineMetadataUpdate> MakeVmMetadataUpdate(const ClusterFile& cluster) {
   Ref<Csi::VirtualMachineMetadataUpdate> update(new Csi::VirtualMachineMetadataUpdate());
   update->SetFaultDomainId(cluster.faultDomainId);
   update->SetVersion(cluster.vmMetadataVersion + 1);
   return update;
}

} // namespace MgmtStandin
