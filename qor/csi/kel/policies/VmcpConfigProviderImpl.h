// The storage-failure response settings of one cluster configuration, rebuilt with every
// configuration that carries HA settings.
#pragma once

#include "gen/csi/ConfigInfoEx.h"
#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/csi/kel/policies/PerVmSettings.h"
#include "qor/csi/kel/policies/vmOperations/VmcpConfigProvider.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace Csi::Policies {

// Everything but the agent VM set is fixed at construction, so a change of settings needs a new
// object, while UpdateAgentVms changes an existing one in place.
class VmcpConfigProviderImpl : public VmOperations::VmcpConfigProvider {
public:
   VmcpConfigProviderImpl(bool vmcpEnabled, bool hostMonitoringEnabled,
                          Pelion::Ref<Tovan::Cluster::RuvoVmSettings> clusterVmDefaults,
                          SharedPerVmSettings perVmSettings,
                          Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> defaults,
                          const QorRuvo::ClusterAdvancedSettings& options);

   // Sets out to null when neither the VM nor the cluster has a record to give.
   void GetVmcpSettings(const std::string& vmPath,
                        Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings>& out) override;
   bool IsVmcpEnabled() override { return vmcpEnabled; }
   // True when an APD calls for either a terminate or a reset; the settings are those the caller
   // already holds for the VM.
   bool IsAPDActionEnabled(const std::string& vmPath,
                           const Tovan::Cluster::VmComponentProtectionSettings& settings) override;
   bool
   IsAPDTerminateEnabled(const std::string& vmPath,
                         const Tovan::Cluster::VmComponentProtectionSettings& settings) override;
   bool
   IsPDLTerminateEnabled(const std::string& vmPath,
                         const Tovan::Cluster::VmComponentProtectionSettings& settings) override;
   int32_t GetMaxTerminates() const override { return maxTerminates; }
   int32_t GetTerminateRetryIntervalSec() const override { return terminateRetryIntervalSec; }
   int32_t GetMaxResets() const override { return maxResets; }
   int32_t GetReservationRequestRetryIntervalSec() const override {
      return reservationRequestRetryIntervalSec;
   }

   // The configuration's agent VMs replace the ones known.
   void UpdateAgentVms(const Csi::ConfigInfoEx* config);

protected:
   // Protected, so an object cannot live on the stack or be deleted directly through this type;
   // users hold it by Pelion::Ref.
   ~VmcpConfigProviderImpl() override = default;

private:
   // Not const because it locks a plain mutex member, which is also why the two terminate checks
   // cannot be const as they stand.
   bool IsAgentVm(const std::string& vmPath);
   std::string EffectiveRestartPriority(const Tovan::Cluster::RuvoVmSettings* vm) const;

   // These members are const and set once, so the getters read them without the lock.
   const int32_t maxTerminates;
   const int32_t terminateRetryIntervalSec;
   const int32_t maxResets;
   const int32_t reservationRequestRetryIntervalSec;
   // May be null; a VM without its own record then gets no settings while VMCP is on.
   const Pelion::Ref<Tovan::Cluster::RuvoVmSettings> clusterVmDefaults;
   const SharedPerVmSettings perVmSettings;
   const bool vmcpEnabled;
   const bool hostMonitoringEnabled;
   // Used only while VMCP is off, in place of the VM's and the cluster's records.
   const Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> defaultVmcpSettings;
   // A new configuration refreshes the set while the policies read it on their threads.
   std::mutex agentVmsLock;
   // Paths are compared as exact strings, so a VM must be asked for by the same spelling the
   // configuration uses. Guarded by agentVmsLock.
   std::set<std::string> agentVms;
};

} // namespace Csi::Policies
