// A VM's storage-failure response: its own settings or the cluster's, never more than a
// warning for a VM that may not be restarted, and no termination of agent VMs.
#include "qor/csi/kel/policies/VmcpConfigProviderImpl.h"

#include "gen/csi/AgentVmInfo.h"
#include "qor/csi/kel/policies/PolicyLogger.h"

#include <utility>

namespace Csi::Policies {

namespace {

using Tovan::Cluster::VmComponentProtectionSettings;

// An unset value matches no text, so GetValue is not reached on an empty optional.
bool IsSetTo(const Pelion::Optional<std::string>& value, const char* text) {
   return value.IsSet() && value.GetValue() == text;
}

// An active response becomes a warning, any other none at all.
std::string Downgraded(const Pelion::Optional<std::string>& response) {
   // Unset and "disabled" both give "disabled", and every other word gives "warning".
   // "restartAggressive" becomes "warning", and a "warning" passed in again stays one, so
   // repeating the step does no harm.
   return response.IsSet() && response.GetValue() != "disabled" ? "warning" : "disabled";
}

} // namespace

// The four limits are copied out of the options here, so the options object need not outlive the
// call. In the initialiser list the names in parentheses are the parameters, which hide the
// members of the same name.
VmcpConfigProviderImpl::VmcpConfigProviderImpl(
    bool vmcpEnabled, bool hostMonitoringEnabled,
    Pelion::Ref<Tovan::Cluster::RuvoVmSettings> clusterVmDefaults,
    SharedPerVmSettings perVmSettings, Pelion::Ref<VmComponentProtectionSettings> defaults,
    const QorRuvo::ClusterAdvancedSettings& options)
    : maxTerminates(options.vmcpMaxTerminates),
      terminateRetryIntervalSec(options.vmcpTerminateRetryIntervalSec),
      maxResets(options.vmcpMaxResets),
      reservationRequestRetryIntervalSec(options.vmcpReservationRequestRetryIntervalSec),
      clusterVmDefaults(std::move(clusterVmDefaults)), perVmSettings(std::move(perVmSettings)),
      vmcpEnabled(vmcpEnabled), hostMonitoringEnabled(hostMonitoringEnabled),
      defaultVmcpSettings(std::move(defaults)) {}

// Works out the priority in three steps: the VM's own, then the cluster default, then "medium". A
// null record is allowed and means that the VM has no settings of its own.
std::string
VmcpConfigProviderImpl::EffectiveRestartPriority(const Tovan::Cluster::RuvoVmSettings* vm) const {
   // The word "clusterRestartPriority" is a VM's way to defer to the cluster, so it has to fall
   // through like an unset value.
   if (vm != nullptr && vm->GetRestartPriority().IsSet() &&
       vm->GetRestartPriority().GetValue() != "clusterRestartPriority") {
      return vm->GetRestartPriority().GetValue();
   }
   if (clusterVmDefaults && clusterVmDefaults->GetRestartPriority().IsSet()) {
      return clusterVmDefaults->GetRestartPriority().GetValue();
   }
   return "medium";
}

// Leaves out null when no record applies, so a caller has to test it before use. Otherwise the
// caller gets its own copy, already downgraded where the VM may not be restarted.
void VmcpConfigProviderImpl::GetVmcpSettings(const std::string& vmPath,
                                             Pelion::Ref<VmComponentProtectionSettings>& out) {
   out = nullptr;
   // Looked up even when VMCP is off, because the restart priority below needs the record in
   // either case.
   const Tovan::Cluster::RuvoVmSettings* vm = nullptr;
   if (perVmSettings) {
      const auto found = perVmSettings->find(vmPath);
      vm = found == perVmSettings->end() ? nullptr : found->second.Get();
   }
   const VmComponentProtectionSettings* found = nullptr;
   // One record is taken whole; nothing is merged field by field here. A VM record with an APD
   // response and no PDL response keeps its PDL unset, whatever the cluster says.
   if (!vmcpEnabled) {
      found = defaultVmcpSettings.Get();
   } else if (vm != nullptr && vm->GetVmComponentProtectionSettings() != nullptr) {
      found = vm->GetVmComponentProtectionSettings();
   } else if (clusterVmDefaults) {
      found = clusterVmDefaults->GetVmComponentProtectionSettings();
   }
   if (found == nullptr) {
      return;
   }
   // A copy: the records are shared by every VM that uses them.
   out = found->Clone();
   // With host monitoring off every VM is downgraded, whatever its priority. Otherwise only a VM
   // whose priority resolves to "disabled" is: APD "restartAggressive" and PDL "disabled" come out
   // as "warning" and "disabled".
   if (hostMonitoringEnabled && EffectiveRestartPriority(vm) != "disabled") {
      return;
   }
   out->SetVmStorageProtectionForAPD(Downgraded(out->GetVmStorageProtectionForAPD()));
   out->SetVmStorageProtectionForPDL(Downgraded(out->GetVmStorageProtectionForPDL()));
   // Without this a "reset" reaction would survive the downgrade, and IsAPDActionEnabled would
   // still answer true for the VM.
   out->SetVmReactionOnAPDCleared("none");
}

// Judges the settings passed in and does not fetch any. The agent check comes last, so the lock
// and the log line are spent only on a VM that would otherwise be terminated.
bool VmcpConfigProviderImpl::IsAPDTerminateEnabled(const std::string& vmPath,
                                                   const VmComponentProtectionSettings& settings) {
   if (!IsSetTo(settings.GetVmStorageProtectionForAPD(), "restartAggressive") &&
       !IsSetTo(settings.GetVmStorageProtectionForAPD(), "restartConservative")) {
      return false;
   }
   if (IsAgentVm(vmPath)) {
      LogAt(kLogInfo, "%1 VMCP APD termination disabled for agent VM %2",
            "[VmcpConfigProviderImpl::IsAPDTerminateEnabled]", vmPath);
      return false;
   }
   return true;
}

// Stricter than the APD test: "restartConservative" is not enough for a device loss.
bool VmcpConfigProviderImpl::IsPDLTerminateEnabled(const std::string& vmPath,
                                                   const VmComponentProtectionSettings& settings) {
   if (!IsSetTo(settings.GetVmStorageProtectionForPDL(), "restartAggressive")) {
      return false;
   }
   if (IsAgentVm(vmPath)) {
      LogAt(kLogInfo, "%1 VMCP PDL termination disabled for agent VM %2",
            "[VmcpConfigProviderImpl::IsPDLTerminateEnabled]", vmPath);
      return false;
   }
   return true;
}

// Agent VMs are barred from termination only. One whose reaction is "reset" still gets true here,
// through the second half.
bool VmcpConfigProviderImpl::IsAPDActionEnabled(const std::string& vmPath,
                                                const VmComponentProtectionSettings& settings) {
   return IsAPDTerminateEnabled(vmPath, settings) ||
          IsSetTo(settings.GetVmReactionOnAPDCleared(), "reset");
}

// Builds the whole new set before taking the lock, so readers wait only for the move. A null
// configuration or one without a list leaves the set empty, and then no VM counts as an agent any
// more.
void VmcpConfigProviderImpl::UpdateAgentVms(const Csi::ConfigInfoEx* config) {
   std::set<std::string> fresh;
   if (config != nullptr && config->GetAgentVmList() != nullptr) {
      for (const auto& element : config->GetAgentVmList()->GetElements()) {
         // The cast is unchecked and relies on the list holding nothing but AgentVmInfo elements.
         const auto* agent = static_cast<const Csi::AgentVmInfo*>(element.Get());
         // A path listed twice is inserted, and logged, once.
         if (fresh.insert(agent->GetVmCfgFilePath()).second) {
            LogAt(kLogInfo, "%1 Adding agent vm %2.", "[VmcpConfigProviderImpl::UpdateAgentVms]",
                  agent->GetVmCfgFilePath());
         }
      }
   }
   std::lock_guard<std::mutex> hold(agentVmsLock);
   agentVms = std::move(fresh);
}

// Takes the lock itself, and std::mutex is not recursive, so it must not be called with
// agentVmsLock held.
bool VmcpConfigProviderImpl::IsAgentVm(const std::string& vmPath) {
   std::lock_guard<std::mutex> hold(agentVmsLock);
   return agentVms.count(vmPath) != 0;
}

} // namespace Csi::Policies
