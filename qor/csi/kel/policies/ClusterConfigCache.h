// The HA part of the newest cluster configuration, kept for the policies and their VM
// operations: what is switched on, the cluster's and each VM's settings, the parsed advanced
// options, and the two per-VM settings providers made from them.
#pragma once

#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "gen/tovan/cluster/VmComponentProtectionSettings.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/inventory/Vm.h"
#include "qor/csi/kel/policies/PerVmSettings.h"
#include "qor/csi/kel/policies/VmMonitoringConfigProviderImpl.h"
#include "qor/csi/kel/policies/VmcpConfigProviderImpl.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/QueueingListener.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Csi::Policies {

class ClusterConfigCache
    : public Csi::Notifications::QueueingListener<Csi::Notifications::ClusterConfigChange>,
      public Pelion::ObjectImpl {
public:
   // The inventory's VM lookup, which the FT pairs of the monitoring snapshot come from.
   using VmLookup =
       std::function<bool(const std::string& vmId, Pelion::Ref<Csi::Inventory::Vm>& out)>;

   // Reads the monitor periods; `lookup` empty: the process's inventory.
   explicit ClusterConfigCache(Csi::WorkQueue* queue, VmLookup lookup = {});

   void Start();
   void Stop();

   // Only the last change counts: each carries the whole configuration.
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::ClusterConfigChange>>& changes) override;

   bool IsHostMonitoringEnabled() const { return hostMonitoringEnabled.load(); }
   // Null before the first configuration with HA settings.
   void GetVmcpConfigProvider(Pelion::Ref<VmcpConfigProviderImpl>& out);
   void GetVmMonitoringConfigProvider(Pelion::Ref<VmMonitoringConfigProviderImpl>& out);
   void GetPerVmSettings(SharedPerVmSettings& out);
   void GetClusterVmDefaults(Pelion::Ref<Tovan::Cluster::RuvoVmSettings>& out);
   void GetAdvancedSettings(QorRuvo::ClusterAdvancedSettings& out);
   // Seconds.
   int64_t GetUncleanPowerOffMonitorPeriod() const { return uncleanPowerOffMonitorPeriod.load(); }
   int64_t GetUnknownStateMonitorPeriod() const { return unknownStateMonitorPeriod.load(); }
   int64_t GetUnknownStateMonitorPeriodForKessaVm() const {
      return unknownStateMonitorPeriodForKessaVm.load();
   }

   void Dump(Pelion::Writer& writer, int32_t indent) override;

protected:
   ~ClusterConfigCache() override;

private:
   void ApplyRuvoConfig(const Csi::Notifications::ClusterConfigChange& change);
   void ParseVmMonitoringConfiguration(const Tovan::Cluster::RuvoConfigInfo& ruvo);
   void ParseVmcpConfiguration(const Csi::ConfigInfoEx& config);
   void ReadMonitorPeriods();
   // Lock held.
   bool IsVmcpEnabled() const;

   const VmLookup lookup;
   const Pelion::Ref<Csi::WorkQueue> workQueue;
   bool failoverEnabled = false;
   // Also read by the isolation pass on another thread.
   std::atomic<bool> hostMonitoringEnabled{false};
   bool vmMonitoringEnabled = false;
   bool appMonitoringEnabled = false;
   bool vmcpEnabled = false;
   const Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> defaultVmcpSettings;
   Pelion::Ref<VmcpConfigProviderImpl> vmcpConfigProvider;
   int32_t ioStatsInterval = 120;
   // Read by the global policy without the lock.
   std::atomic<int64_t> uncleanPowerOffMonitorPeriod{30};
   std::atomic<int64_t> unknownStateMonitorPeriod{10};
   std::atomic<int64_t> unknownStateMonitorPeriodForKessaVm{60};
   QorRuvo::ClusterAdvancedSettings ruvoOptions;
   Pelion::Ref<Tovan::Cluster::RuvoVmSettings> clusterVmDefaults;
   SharedPerVmSettings perVmSettings;
   const Pelion::Ref<QorMutex> lock;
};

} // namespace Csi::Policies
