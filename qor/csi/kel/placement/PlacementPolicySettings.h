// What the placement manager and its engines decide with: the agent's timing keys and the
// cluster's HA settings, with the per-VM rules built on them.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/csi/kel/placement/PlacementClusterConfig.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Csi::Placement {

// Not locked: the manager reads and writes it under its engine-config lock.
class PlacementPolicySettings : public Pelion::ObjectImpl {
public:
   PlacementPolicySettings();

   // The six agent keys, once, at the manager's initialisation.
   void ReadConfig();
   // The HA part of a new cluster configuration (the handler's steps 3 to 5). Sets
   // `waitForReadyCondition` to whether any readiness asks restarts to wait.
   void ApplyClusterConfig(const PlacementClusterConfig& config,
                           const QorRuvo::ClusterAdvancedSettings& advanced,
                           bool& waitForReadyCondition);

   // 0 disabled, 1 lowest .. 5 highest.
   int32_t GetRestartPriority(const std::string& vm) const;
   // 0 none, 1 poweredOn, 2 guestHbStatusGreen, 3 appHbStatusGreen.
   int32_t GetReadyCondition(const std::string& vm) const;
   int32_t GetRestartPriorityTimeout(const std::string& vm) const;
   int32_t GetPostReadyDelay(const std::string& vm) const;
   // False, with `out` untouched, when the VM depends on none.
   bool GetDependencies(const std::string& vm, std::vector<std::string>& out) const;

   void Dump(Pelion::Writer& writer) const;

   int32_t reevaluationIntervalSeconds = 60;
   int32_t executionTimeoutSeconds = 900;
   int32_t initialExpBackOffSeconds = 60;
   int32_t retryDelaySeconds = 120;
   int32_t retryDelayMaxSeconds = 1800;
   int32_t delayRecordRemovalSeconds = 65;
   bool isFailoverEnabled = true;
   bool isHostMonitoringEnabled = true;
   QorRuvo::ClusterAdvancedSettings advancedSettings;
   VmHaSettings clusterVmDefaults;
   std::unordered_map<std::string, VmHaSettings> ruvoVmSettings;
   VmReadiness orchestrationDefaults;
   std::unordered_map<std::string, VmReadiness> vmOrchestration;
   std::unordered_map<std::string, std::vector<std::string>> dependencies;
   std::unordered_set<std::string> failoverHosts;
};

// The master's time-out of an execution, in seconds (kel.executionTimeout); an action that
// runs longer on its host no longer counts for the master.
int32_t ReadExecutionTimeoutSeconds();

// The restart-priority text as a tier: "disabled" 0 .. "highest" 5, any other text 0.
int32_t RestartPriorityFromText(const std::string& text);

} // namespace Csi::Placement
