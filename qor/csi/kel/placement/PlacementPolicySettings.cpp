// The placement settings: agent keys, the cluster's HA configuration and the per-VM rules.
#include "qor/csi/kel/placement/PlacementPolicySettings.h"

#include "pelion/core/Formatter.h"
#include "qor/csi/kel/cluster/ClusterConfigKeys.h"
#include "qor/csi/kel/placement/PlacementLogger.h"

#include <algorithm>
#include <limits>

namespace Csi::Placement {
namespace {

// Holds the values that placement decisions are based on and answers per-VM questions from them.
// ReadConfig fills in the timing keys, while ApplyClusterConfig takes over a cluster
// configuration: cluster-wide fields that are not set mostly keep their earlier value, but the
// per-VM maps and dependencies are rebuilt each time. The getters start from the cluster default
// and let a VM's own entry override it, field by field, unless that entry holds the marker for
// "use the cluster's". Nothing here locks, so callers must keep ApplyClusterConfig apart from the
// getters and Dump.
constexpr const char* kConfigTag = "PlacementManagerImpl::Handle<ClusterConfigNotification>";

// Within the range a cluster configuration may tune the key to: 0 would make the periodic
// evaluation a busy loop, and a negative value fails its schedule, so the chain never starts.
int32_t ReadSecondsKey(const char* key, int32_t defaultValue) {
   const int64_t value = Csi::Cluster::ReadTunableKey(key, defaultValue);
   // The clamp serves the narrowing to 32 bits: 3000000000 comes out as 2147483647 instead of
   // wrapping. Any tighter bound has to come from ReadTunableKey.
   return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

// Restarts wait for this readiness before lower tiers go on.
bool ReadinessAsksForWait(const VmReadiness& readiness) {
   const std::string condition =
       readiness.readyCondition.IsSet() ? *readiness.readyCondition : std::string();
   // An unset condition reads as empty text and asks for no wait, and neither does
   // "useClusterDefault", since the cluster's own readiness is tested separately. A delay of -1,
   // the per-VM marker for the cluster value, fails the test for more than 0.
   const bool waitsForCondition = condition == "poweredOn" || condition == "guestHbStatusGreen" ||
                                  condition == "appHbStatusGreen";
   return waitsForCondition || (readiness.postReadyDelay.IsSet() && *readiness.postReadyDelay > 0);
}

// Returns the first group of that name, or null. The pointer refers into the given vector and is
// good only while that vector is unchanged.
const ClusterGroup* FindGroup(const std::vector<ClusterGroup>& groups, const std::string& name) {
   for (const ClusterGroup& group : groups) {
      if (group.name == name) {
         return &group;
      }
   }
   return nullptr;
}

// The base for both the constructor and MergedOverBuiltInDefaults, so settings before the first
// configuration and gaps in a later one get the same values.
VmHaSettings BuiltInVmDefaults() {
   VmHaSettings defaults;
   defaults.restartPriority = std::string("medium");
   defaults.restartPriorityTimeout = 600;
   defaults.isolationResponse = std::string("none");
   return defaults;
}

// Starts from the built-in values and not from the current defaults, so a field missing in a new
// configuration does not keep its previous value. With a timeout of 300 in force, a record holding
// only the priority "high" gives high, 600 and "none".
VmHaSettings MergedOverBuiltInDefaults(const VmHaSettings& given) {
   VmHaSettings merged = BuiltInVmDefaults();
   if (given.restartPriority.IsSet()) {
      merged.restartPriority = given.restartPriority;
   }
   if (given.restartPriorityTimeout.IsSet()) {
      merged.restartPriorityTimeout = given.restartPriorityTimeout;
   }
   if (given.isolationResponse.IsSet()) {
      merged.isolationResponse = given.isolationResponse;
   }
   return merged;
}

// Keeps an unset value apart from an empty text in the log and dump output.
std::string OptionalText(const Pelion::Optional<std::string>& value) {
   return value.IsSet() ? *value : std::string("<unset>");
}

} // namespace

std::string VmHaSettings::ToString() const {
   return "(restartPriority = " + OptionalText(restartPriority) + ", restartPriorityTimeout = " +
          (restartPriorityTimeout.IsSet() ? std::to_string(*restartPriorityTimeout)
                                          : std::string("<unset>")) +
          ", isolationResponse = " + OptionalText(isolationResponse) + ")";
}

int32_t ReadExecutionTimeoutSeconds() {
   return ReadSecondsKey("kel.executionTimeout", 900);
}

// The position in kNames is the tier, so the order of the list must not change: "medium" is at
// index 3. The match is exact and case-sensitive, which means "High" gives 0, the same as
// "disabled".
int32_t RestartPriorityFromText(const std::string& text) {
   static const char* const kNames[] = {"disabled", "lowest", "low", "medium", "high", "highest"};
   for (int32_t i = 0; i < 6; ++i) {
      if (text == kNames[i]) {
         return i;
      }
   }
   return 0;
}

// Sets usable defaults, so the getters give sensible answers before any cluster configuration has
// arrived: a VM without settings has priority 3, timeout 600, ready condition 0 and delay 0.
PlacementPolicySettings::PlacementPolicySettings() {
   clusterVmDefaults = BuiltInVmDefaults();
   orchestrationDefaults.readyCondition = std::string("none");
   orchestrationDefaults.postReadyDelay = 0;
   ruvoVmSettings.reserve(10);
   vmOrchestration.reserve(10);
   dependencies.reserve(10);
   failoverHosts.reserve(10);
}

void PlacementPolicySettings::ReadConfig() {
   reevaluationIntervalSeconds = ReadSecondsKey("kel.placementReevaluationPeriod", 60);
   // Goes through the shared function so that the key and its default of 900 are written in one
   // place for this class and for other callers.
   executionTimeoutSeconds = ReadExecutionTimeoutSeconds();
   initialExpBackOffSeconds = ReadSecondsKey("kel.executionRetryInitialExpBackoff", 60);
   delayRecordRemovalSeconds = ReadSecondsKey("kel.executionRecordRemovalDelay", 65);
   retryDelaySeconds = ReadSecondsKey("kel.executionRetryDelay", 120);
   retryDelayMaxSeconds = ReadSecondsKey("kel.executionRetryDelayMax", 1800);
}

// The parts of the configuration are treated differently when absent: the HA block and the
// orchestration defaults leave the earlier values in place, whereas per-VM settings, per-VM
// readiness and dependencies are cleared first and so reflect this configuration alone.
void PlacementPolicySettings::ApplyClusterConfig(const PlacementClusterConfig& config,
                                                 const QorRuvo::ClusterAdvancedSettings& advanced,
                                                 bool& waitForReadyCondition) {
   if (config.hasRuvoConfig) {
      if (config.enabled.IsSet()) {
         isFailoverEnabled = *config.enabled;
         LogAt(kLogInfo, "[%1] Failover is %2", kConfigTag,
               isFailoverEnabled ? "enabled" : "disabled");
      }
      if (config.hostMonitoring.IsSet()) {
         // Any text other than exactly "enabled" turns host monitoring off; an unset value leaves
         // it as it was.
         isHostMonitoringEnabled = *config.hostMonitoring == "enabled";
         LogAt(kLogInfo, "[%1] Host monitoring is %2", kConfigTag,
               isHostMonitoringEnabled ? "enabled" : "disabled");
      }
      LogAt(kLogInfo, "[%1] Update _ruvoOptions", kConfigTag);
      advancedSettings = advanced;
      if (config.defaultVmSettings.IsSet()) {
         LogAt(kLogInfo, "[%1] Update clusterVmDefaults", kConfigTag);
         // Over the built-in values: a record without a restart priority must not read as
         // "disabled" for every VM, which the other policies take as "medium".
         clusterVmDefaults = MergedOverBuiltInDefaults(*config.defaultVmSettings);
      }
      // There are three outcomes. Admission control explicitly off empties the set; a given policy
      // replaces it, and only kFailoverHostPolicy fills it again; with no policy the earlier hosts
      // stay.
      if (config.admissionControlEnabled.IsSet() && !*config.admissionControlEnabled) {
         LogAt(kLogInfo, "[%1] Disable failover hosts", kConfigTag);
         failoverHosts.clear();
      } else if (config.admissionControlPolicy != PlacementClusterConfig::kNoPolicy) {
         failoverHosts.clear();
         if (config.admissionControlPolicy == PlacementClusterConfig::kFailoverHostPolicy) {
            for (const std::string& host : config.failoverHosts) {
               failoverHosts.insert(host);
               LogAt(kLogVerbose, "[%1] Add failover host %2", kConfigTag, host);
            }
         }
         LogAt(kLogInfo, "[%1] %2 failover hosts specified", kConfigTag,
               static_cast<int64_t>(failoverHosts.size()));
      }
   }

   // Outside the HA block on purpose of effect: the map is rebuilt even when hasRuvoConfig is
   // false. A VM whose entry is unset gets no record and so falls back to clusterVmDefaults.
   ruvoVmSettings.clear();
   for (const auto& [vm, settings] : config.vmSettings) {
      if (settings.IsSet()) {
         ruvoVmSettings[vm] = *settings;
         LogAt(kLogInfo, "[%1] Update ruvoVmConfig for %2", kConfigTag, vm);
      }
   }

   // Reset first because it is the caller's variable. From here it can only go from false to true,
   // so one readiness that asks for a wait is enough.
   waitForReadyCondition = false;
   if (config.orchestrationDefaults.IsSet()) {
      LogAt(kLogInfo, "Update cluster orchestration settings");
      orchestrationDefaults = *config.orchestrationDefaults;
      waitForReadyCondition = ReadinessAsksForWait(orchestrationDefaults);
   }
   vmOrchestration.clear();
   for (const auto& [vm, readiness] : config.vmOrchestration) {
      if (!readiness.IsSet()) {
         continue;
      }
      vmOrchestration[vm] = *readiness;
      if (!waitForReadyCondition) {
         waitForReadyCondition = ReadinessAsksForWait(*readiness);
      }
      LogAt(kLogInfo, "Update Vm Orchestration settings for %1", vm);
   }
   // Cleared before the test for groups, so a configuration without groups removes all earlier
   // dependencies.
   dependencies.clear();
   if (config.hasGroups) {
      for (const ClusterRule& rule : config.rules) {
         // A rule whose enabled field is unset counts as disabled.
         if (rule.kind != ClusterRule::kDependency || !rule.enabled.IsSet() || !*rule.enabled) {
            continue;
         }
         const ClusterGroup* group = FindGroup(config.groups, rule.vmGroup);
         const ClusterGroup* dependsOn = FindGroup(config.groups, rule.dependsOnVmGroup);
         if (group == nullptr || dependsOn == nullptr) {
            LogAt(kLogError, "VmGroup or DependsOnVmGroup is null");
            continue;
         }
         for (const std::string& vm : group->members) {
            std::vector<std::string>& list = dependencies[vm];
            // Appends, so a VM covered by several rules gathers the members of all of them, and
            // repeats are kept. If one rule names a group {d1} and another {d1, n1}, the list
            // becomes d1, d1, n1.
            list.insert(list.end(), dependsOn->members.begin(), dependsOn->members.end());
         }
      }
   }
   LogAt(kLogVerbose, "[%1] Finish processing new config", kConfigTag);
}

// A VM's own priority wins unless it is "clusterRestartPriority". With a cluster default of
// "medium", an override of "high" gives 4 and the marker gives 3, but an unknown override gives 0
// and not the cluster's tier.
int32_t PlacementPolicySettings::GetRestartPriority(const std::string& vm) const {
   std::string text =
       clusterVmDefaults.restartPriority.IsSet() ? *clusterVmDefaults.restartPriority : "";
   auto found = ruvoVmSettings.find(vm);
   if (found != ruvoVmSettings.end() && found->second.restartPriority.IsSet() &&
       *found->second.restartPriority != "clusterRestartPriority") {
      text = *found->second.restartPriority;
   }
   return RestartPriorityFromText(text);
}

// The marker here is "useClusterDefault". An entry that sets only a delay leaves the condition to
// the cluster, as each field is decided separately.
int32_t PlacementPolicySettings::GetReadyCondition(const std::string& vm) const {
   std::string condition =
       orchestrationDefaults.readyCondition.IsSet() ? *orchestrationDefaults.readyCondition : "";
   auto found = vmOrchestration.find(vm);
   if (found != vmOrchestration.end() && found->second.readyCondition.IsSet() &&
       *found->second.readyCondition != "useClusterDefault") {
      condition = *found->second.readyCondition;
   }
   if (condition == "poweredOn") {
      return 1;
   }
   if (condition == "guestHbStatusGreen") {
      return 2;
   }
   return condition == "appHbStatusGreen" ? 3 : 0;
}

// Only -1 or an unset field means the cluster's timeout; an override of 0 is taken as 0.
int32_t PlacementPolicySettings::GetRestartPriorityTimeout(const std::string& vm) const {
   int32_t timeout = clusterVmDefaults.restartPriorityTimeout.IsSet()
                         ? *clusterVmDefaults.restartPriorityTimeout
                         : 0;
   auto found = ruvoVmSettings.find(vm);
   if (found != ruvoVmSettings.end() && found->second.restartPriorityTimeout.IsSet() &&
       *found->second.restartPriorityTimeout != -1) {
      timeout = *found->second.restartPriorityTimeout;
   }
   return timeout;
}

// Follows the same scheme as the timeout: with a cluster delay of 30, a VM entry of -1 gives 30
// and an entry of 0 gives 0.
int32_t PlacementPolicySettings::GetPostReadyDelay(const std::string& vm) const {
   int32_t delay =
       orchestrationDefaults.postReadyDelay.IsSet() ? *orchestrationDefaults.postReadyDelay : 0;
   auto found = vmOrchestration.find(vm);
   if (found != vmOrchestration.end() && found->second.postReadyDelay.IsSet() &&
       *found->second.postReadyDelay != -1) {
      delay = *found->second.postReadyDelay;
   }
   return delay;
}

bool PlacementPolicySettings::GetDependencies(const std::string& vm,
                                              std::vector<std::string>& out) const {
   auto found = dependencies.find(vm);
   if (found == dependencies.end()) {
      return false;
   }
   // A copy replaces whatever out held, so the caller's list stays valid when ApplyClusterConfig
   // clears the map.
   out = found->second;
   return true;
}

void PlacementPolicySettings::Dump(Pelion::Writer& writer) const {
   using Pelion::Format;
   // Fixed text is passed as an argument to "%1" so that it is not itself read as a format string.
   Format(writer, "%1", "\n PlacementPolicySettings \n");
   Format(writer, "\t _reevaluationIntervalSeconds = %1\n", reevaluationIntervalSeconds);
   Format(writer, "\t _executionTimeoutSeconds = %1\n", executionTimeoutSeconds);
   Format(writer, "\t _initialExpBackOffSeconds = %1\n", initialExpBackOffSeconds);
   Format(writer, "\t _delayRecordRemovalSeconds = %1\n", delayRecordRemovalSeconds);
   Format(writer, "\t _isFailoverEnabled = %1\n", isFailoverEnabled);
   Format(writer, "\t _isHostMonitoringEnabled = %1\n", isHostMonitoringEnabled);
   Format(writer, "\t _clusterVmDefaults = [ %1 ]\n", clusterVmDefaults.ToString());
   Format(writer, "%1", "\t _ruvoVmSettings = { \n");
   // The maps are unordered, so the order of VMs and hosts can differ between dumps with equal
   // content.
   for (const auto& [vm, settings] : ruvoVmSettings) {
      Format(writer, "\t\t vm = %1\n", vm);
      Format(writer, "\t\t\t settings = %1\n", settings.ToString());
   }
   Format(writer, "%1", "\t }\n");
   Format(writer, "%1", "\t _failoverHosts = [ ");
   for (const std::string& host : failoverHosts) {
      Format(writer, "%1 ", host);
   }
   Format(writer, "%1", "]\n");
}

} // namespace Csi::Placement
