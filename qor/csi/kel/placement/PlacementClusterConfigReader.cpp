// The cluster configuration as placement reads it.
#include "qor/csi/kel/placement/PlacementClusterConfigReader.h"

#include "gen/csi/RuvoVmConfigInfo.h"
#include "gen/csi/VmOrchestrationInfo.h"
#include "gen/tovan/cluster/AffinityRuleSpec.h"
#include "gen/tovan/cluster/AntiAffinityRuleSpec.h"
#include "gen/tovan/cluster/DependencyRuleInfo.h"
#include "gen/tovan/cluster/FailoverHostAdmissionControlPolicy.h"
#include "gen/tovan/cluster/HostGroup.h"
#include "gen/tovan/cluster/OrchestrationInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "gen/tovan/cluster/VmGroup.h"
#include "gen/tovan/cluster/VmHostRuleInfo.h"
#include "gen/tovan/cluster/VmReadiness.h"
#include "ostra/MoRef.h"

namespace Csi::Placement {
namespace {

// Flattens the cluster configuration object into plain strings, numbers and optionals, so the
// result holds no pointer back into the source. ReadPlacementClusterConfig creates the result and
// hands it by reference to the helpers for admission control, orchestration and groups, while
// rules come back from ReadRule one at a time. Parts the source lacks leave the defaults of
// PlacementClusterConfig in place. Where a list or policy can hold several subtypes, dynamic_cast
// tells them apart. There is no shared state, so the helpers depend only on their arguments.
VmHaSettings ReadVmHaSettings(const Tovan::Cluster::RuvoVmSettings& settings) {
   VmHaSettings out;
   out.restartPriority = settings.GetRestartPriority();
   out.restartPriorityTimeout = settings.GetRestartPriorityTimeout();
   out.isolationResponse = settings.GetIsolationResponse();
   return out;
}

VmReadiness ReadVmReadiness(const Tovan::Cluster::VmReadiness& readiness) {
   VmReadiness out;
   out.readyCondition = readiness.GetReadyCondition();
   out.postReadyDelay = readiness.GetPostReadyDelay();
   return out;
}

// Keeps three states apart: unset, false and true. An unset flag must not turn into false here,
// because a reader may treat unset differently; admissionControlEnabled, for one, counts as
// enabled when unset.
Pelion::Optional<bool> ReadFlag(const Ostra::OptionalBool& flag) {
   Pelion::Optional<bool> out;
   if (flag.IsSet()) {
      out = flag.GetValue();
   }
   return out;
}

// Keeps the order and any duplicates of the source. A null array gives an empty list, so callers
// can't tell a missing array from an empty one.
std::vector<std::string> ReadIds(const Ostra::DataArray<Ostra::MoRef>* refs) {
   std::vector<std::string> out;
   if (refs == nullptr) {
      return out;
   }
   for (size_t i = 0; i < refs->GetLength(); ++i) {
      // Null slots are skipped, so the result can be shorter than the array: three references with
      // the middle one null give two ids, and indexes no longer match the source.
      if (const Ostra::MoRef* ref = refs->Get(i)) {
         out.push_back(ref->GetId());
      }
   }
   return out;
}

void ReadAdmissionControl(const Tovan::Cluster::RuvoConfigInfo& ruvo, PlacementClusterConfig& out) {
   out.admissionControlEnabled = ReadFlag(ruvo.GetAdmissionControlEnabled());
   const Tovan::Cluster::AdmissionControlPolicy* policy = ruvo.GetAdmissionControlPolicy();
   // Without a policy the kind stays kNoPolicy, yet the enabled flag read above is still kept.
   if (policy == nullptr) {
      return;
   }
   // The failover host list exists only on this subtype. For another policy the cast gives null,
   // the kind becomes kOtherPolicy and failoverHosts stays empty.
   const auto* hosts =
       dynamic_cast<const Tovan::Cluster::FailoverHostAdmissionControlPolicy*>(policy);
   if (hosts == nullptr) {
      out.admissionControlPolicy = PlacementClusterConfig::kOtherPolicy;
      return;
   }
   out.admissionControlPolicy = PlacementClusterConfig::kFailoverHostPolicy;
   out.failoverHosts = ReadIds(hosts->GetFailoverHosts());
}

void ReadOrchestration(const Csi::ConfigInfoEx& config, PlacementClusterConfig& out) {
   // The cluster defaults and the per-VM entries are read independently, so a configuration with
   // no defaults still delivers its per-VM entries.
   if (const Tovan::Cluster::OrchestrationInfo* cluster = config.GetOrchestration()) {
      if (cluster->GetDefaultVmReadiness() != nullptr) {
         out.orchestrationDefaults = ReadVmReadiness(*cluster->GetDefaultVmReadiness());
      }
   }
   if (config.GetVmOrchestration() == nullptr) {
      return;
   }
   for (const auto& element : config.GetVmOrchestration()->GetElements()) {
      // Only the agent's own form names the VM by the key placement uses.
      const auto* vm = dynamic_cast<const Csi::VmOrchestrationInfo*>(element.Get());
      if (vm == nullptr) {
         continue;
      }
      // Stays unset when the entry carries no readiness. The VM is appended all the same, with an
      // unset value rather than with a VmReadiness of empty fields.
      Pelion::Optional<VmReadiness> readiness;
      if (vm->GetVmReadiness() != nullptr) {
         readiness = ReadVmReadiness(*vm->GetVmReadiness());
      }
      out.vmOrchestration.emplace_back(vm->GetCfgFilePath(), readiness);
   }
}

void ReadGroups(const Csi::ConfigInfoEx& config, PlacementClusterConfig& out) {
   // A null and an empty group array are treated alike: both leave hasGroups false.
   if (config.GetGroup() == nullptr || config.GetGroup()->GetLength() == 0) {
      return;
   }
   // Set before the elements are examined, so it tells that the source listed groups, not that
   // some were kept. A single element of an unknown kind gives hasGroups true with groups empty.
   out.hasGroups = true;
   for (const auto& element : config.GetGroup()->GetElements()) {
      ClusterGroup group;
      // A null element fails both casts, since dynamic_cast of a null pointer is null, and so is
      // dropped along with unknown kinds.
      if (const auto* vms = dynamic_cast<const Tovan::Cluster::VmGroup*>(element.Get())) {
         group.name = vms->GetName();
         group.members = ReadIds(vms->GetVm());
      } else if (const auto* hosts =
                     dynamic_cast<const Tovan::Cluster::HostGroup*>(element.Get())) {
         group.name = hosts->GetName();
         group.isHostGroup = true;
         group.members = ReadIds(hosts->GetHost());
      } else {
         continue;
      }
      out.groups.push_back(std::move(group));
   }
}

ClusterRule ReadRule(const Tovan::Cluster::RuleInfo& info) {
   ClusterRule rule;
   // Read from the base type before the kind is known, so a rule that ends up as kOther carries
   // its enabled flag too.
   rule.enabled = ReadFlag(info.GetEnabled());
   if (const auto* affinity = dynamic_cast<const Tovan::Cluster::AffinityRuleSpec*>(&info)) {
      rule.kind = ClusterRule::kAffinity;
      rule.vms = ReadIds(affinity->GetVm());
   } else if (const auto* anti = dynamic_cast<const Tovan::Cluster::AntiAffinityRuleSpec*>(&info)) {
      rule.kind = ClusterRule::kAntiAffinity;
      rule.vms = ReadIds(anti->GetVm());
   } else if (const auto* vmHost = dynamic_cast<const Tovan::Cluster::VmHostRuleInfo*>(&info)) {
      rule.kind = ClusterRule::kVmHost;
      rule.mandatory = ReadFlag(vmHost->GetMandatory());
      // The optional is dereferenced only after it is known to be set, because vmGroupName is a
      // plain string. The two host group names below stay optional, so a reader can see which of
      // them the rule gives.
      rule.vmGroupName = vmHost->GetVmGroupName().IsSet() ? *vmHost->GetVmGroupName() : "";
      rule.affineHostGroupName = vmHost->GetAffineHostGroupName();
      rule.antiAffineHostGroupName = vmHost->GetAntiAffineHostGroupName();
   } else if (const auto* dependency =
                  dynamic_cast<const Tovan::Cluster::DependencyRuleInfo*>(&info)) {
      rule.kind = ClusterRule::kDependency;
      rule.vmGroup = dependency->GetVmGroup();
      rule.dependsOnVmGroup = dependency->GetDependsOnVmGroup();
   }
   return rule;
}

} // namespace

PlacementClusterConfig ReadPlacementClusterConfig(const Csi::ConfigInfoEx& config) {
   PlacementClusterConfig out;
   // hasRuvoConfig covers only what is read in this block. Per-VM settings, orchestration, groups
   // and rules are read below whether or not this part exists.
   if (const Tovan::Cluster::RuvoConfigInfo* ruvo = config.GetRuvoConfig()) {
      out.hasRuvoConfig = true;
      if (ruvo->GetEnabled().IsSet()) {
         out.enabled = ruvo->GetEnabled().GetValue();
      }
      out.hostMonitoring = ruvo->GetHostMonitoring();
      if (ruvo->GetDefaultVmSettings() != nullptr) {
         out.defaultVmSettings = ReadVmHaSettings(*ruvo->GetDefaultVmSettings());
      }
      ReadAdmissionControl(*ruvo, out);
   }
   if (config.GetRuvoVmConfig() != nullptr) {
      for (const auto& element : config.GetRuvoVmConfig()->GetElements()) {
         // Only the agent's own form names the VM.
         const auto* vm = dynamic_cast<const Csi::RuvoVmConfigInfo*>(element.Get());
         if (vm == nullptr) {
            continue;
         }
         Pelion::Optional<VmHaSettings> settings;
         if (vm->GetRuvoSettings() != nullptr) {
            settings = ReadVmHaSettings(*vm->GetRuvoSettings());
         }
         // Entries are appended in source order without merging, so two entries with the same path
         // both stay in the list.
         out.vmSettings.emplace_back(vm->GetCfgFilePath(), settings);
      }
   }
   ReadOrchestration(config, out);
   ReadGroups(config, out);
   if (config.GetRule() != nullptr) {
      for (size_t i = 0; i < config.GetRule()->GetLength(); ++i) {
         // A null slot is dropped, unlike a rule of an unknown kind, which ReadRule returns as
         // kOther.
         if (const Tovan::Cluster::RuleInfo* rule = config.GetRule()->Get(i)) {
            out.rules.push_back(ReadRule(*rule));
         }
      }
   }
   return out;
}

} // namespace Csi::Placement
