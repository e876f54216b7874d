// A VM's monitoring settings: built-in defaults, then the cluster's, then the VM's own.
#include "qor/csi/kel/policies/VmMonitoringConfigProviderImpl.h"

#include "gen/tovan/cluster/TpxtoolsMonitoringSettings.h"
#include "qor/csi/kel/policies/PolicyLogger.h"

#include <utility>

namespace Csi::Policies {

namespace {

// Each integer the record sets replaces the one in `out`.
void ApplyMonitoringIntegers(const Tovan::Cluster::TpxtoolsMonitoringSettings& settings,
                             VmOperations::VmMonitoringConfigProvider::VmMonitoringSettings& out) {
   if (settings.GetFailureInterval().IsSet()) {
      out.failureInterval = settings.GetFailureInterval().GetValue();
   }
   if (settings.GetMinUpTime().IsSet()) {
      out.minUpTime = settings.GetMinUpTime().GetValue();
   }
   if (settings.GetMaxFailures().IsSet()) {
      out.maxFailures = settings.GetMaxFailures().GetValue();
   }
   if (settings.GetMaxFailureWindow().IsSet()) {
      out.maxFailureWindow = settings.GetMaxFailureWindow().GetValue();
   }
}

} // namespace

VmMonitoringConfigProviderImpl::VmMonitoringConfigProviderImpl(Snapshot snapshot)
    : snapshot(std::move(snapshot)) {}

void VmMonitoringConfigProviderImpl::ApplyVmMonitoringState(const std::string& value,
                                                            bool& vmMonitoring,
                                                            bool& appMonitoring) {
   vmMonitoring = value == "vmMonitoringOnly" || value == "vmAndAppMonitoring";
   appMonitoring = value == "vmAndAppMonitoring";
   if (!vmMonitoring && value != "vmMonitoringDisabled") {
      LogAt(kLogWarning,
            "[VmMonitoringConfigProviderImpl] Unknown VM monitoring state %1: VM and "
            "application monitoring are off",
            value);
   }
}

const Tovan::Cluster::RuvoVmSettings*
VmMonitoringConfigProviderImpl::FindVmSettings(const std::string& vmPath) const {
   if (snapshot.perVmSettings) {
      const auto own = snapshot.perVmSettings->find(vmPath);
      if (own != snapshot.perVmSettings->end()) {
         return own->second.Get();
      }
   }
   const auto partner = snapshot.ftPairSettings.find(vmPath);
   return partner == snapshot.ftPairSettings.end() ? nullptr : partner->second.Get();
}

void VmMonitoringConfigProviderImpl::GetVmMonitoringSettings(
    const std::string& vmPath, std::shared_ptr<VmMonitoringSettings>& out) {
   out = std::make_shared<VmMonitoringSettings>();
   out->vmMonitoring = snapshot.vmMonitoringEnabled;
   out->appMonitoring = snapshot.appMonitoringEnabled;
   // The cluster's own vmMonitoring is not read here: the cluster flags come from the
   // configuration's monitoring state.
   if (snapshot.clusterVmDefaults && snapshot.clusterVmDefaults->GetTpxtoolsMonitoringSettings()) {
      ApplyMonitoringIntegers(*snapshot.clusterVmDefaults->GetTpxtoolsMonitoringSettings(), *out);
   }
   const Tovan::Cluster::RuvoVmSettings* vm = FindVmSettings(vmPath);
   if (vm == nullptr || vm->GetTpxtoolsMonitoringSettings() == nullptr) {
      return;
   }
   const Tovan::Cluster::TpxtoolsMonitoringSettings& own = *vm->GetTpxtoolsMonitoringSettings();
   if (own.GetClusterSettings().IsSet() && own.GetClusterSettings().GetValue()) {
      LogAt(kLogVerbose, "%1 Using cluster settings and ignoring per VM settings",
            "[VmMonitoringConfigProviderImpl::GetVmMonitoringSettings]");
      return;
   }
   ApplyMonitoringIntegers(own, *out);
   if (own.GetVmMonitoring().IsSet()) {
      ApplyVmMonitoringState(own.GetVmMonitoring().GetValue(), out->vmMonitoring,
                             out->appMonitoring);
   }
}

} // namespace Csi::Policies
