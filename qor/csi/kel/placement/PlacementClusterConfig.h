// What placement reads of the cluster's HA configuration: the switches, default and per-VM
// settings, admission control, orchestration, groups and rules. The cluster-configuration
// handler fills it from the configuration object it receives.
#pragma once

#include "pelion/core/Optional.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Csi::Placement {

// A VM's HA settings (the cluster default or one VM's).
struct VmHaSettings {
   Pelion::Optional<std::string> restartPriority;
   // Seconds; -1 in a per-VM entry means "the cluster's".
   Pelion::Optional<int32_t> restartPriorityTimeout;
   Pelion::Optional<std::string> isolationResponse;

   // "(restartPriority = medium, restartPriorityTimeout = 600, isolationResponse = none)";
   // unset fields print "<unset>".
   std::string ToString() const;
};

// When a restarted VM counts as up, and how long after that lower tiers still wait.
struct VmReadiness {
   // "none", "poweredOn", "guestHbStatusGreen", "appHbStatusGreen"; "useClusterDefault" per VM.
   Pelion::Optional<std::string> readyCondition;
   // Seconds; -1 per VM means "the cluster's".
   Pelion::Optional<int32_t> postReadyDelay;
};

// A VM group or a host group: its name and its members' ids.
struct ClusterGroup {
   std::string name;
   bool isHostGroup = false;
   std::vector<std::string> members;
};

// A VM-VM rule (affinity or anti-affinity), a VM-host rule or a dependency rule.
struct ClusterRule {
   enum Kind : int32_t { kAffinity, kAntiAffinity, kVmHost, kDependency, kOther };
   Kind kind = kOther;
   Pelion::Optional<bool> enabled;
   // VM-VM rules: the member VMs' ids.
   std::vector<std::string> vms;
   // VM-host rules.
   Pelion::Optional<bool> mandatory;
   std::string vmGroupName;
   Pelion::Optional<std::string> affineHostGroupName;
   Pelion::Optional<std::string> antiAffineHostGroupName;
   // Dependency rules: the VMs of vmGroup depend on those of dependsOnVmGroup.
   std::string vmGroup;
   std::string dependsOnVmGroup;
};

struct PlacementClusterConfig {
   // The configuration holds an HA part at all; without it steps on it are skipped.
   bool hasRuvoConfig = false;
   Pelion::Optional<bool> enabled;
   // "enabled" or "disabled".
   Pelion::Optional<std::string> hostMonitoring;
   Pelion::Optional<VmHaSettings> defaultVmSettings;
   // Unset counts as enabled.
   Pelion::Optional<bool> admissionControlEnabled;
   enum PolicyKind : int32_t { kNoPolicy, kFailoverHostPolicy, kOtherPolicy };
   PolicyKind admissionControlPolicy = kNoPolicy;
   std::vector<std::string> failoverHosts;
   // Per VM key; an entry without settings is skipped.
   std::vector<std::pair<std::string, Pelion::Optional<VmHaSettings>>> vmSettings;
   Pelion::Optional<VmReadiness> orchestrationDefaults;
   std::vector<std::pair<std::string, Pelion::Optional<VmReadiness>>> vmOrchestration;
   bool hasGroups = false;
   std::vector<ClusterGroup> groups;
   std::vector<ClusterRule> rules;
};

} // namespace Csi::Placement
