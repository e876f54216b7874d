// An unchanging snapshot of the VM and application monitoring settings, made on request.
#pragma once

#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "qor/csi/kel/policies/PerVmSettings.h"
#include "qor/csi/kel/policies/vmOperations/VmMonitoringConfigProvider.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Csi::Policies {

class VmMonitoringConfigProviderImpl : public VmOperations::VmMonitoringConfigProvider {
public:
   struct Snapshot {
      bool vmMonitoringEnabled = false;
      bool appMonitoringEnabled = false;
      int32_t ioStatsInterval = 120;
      Pelion::Ref<Tovan::Cluster::RuvoVmSettings> clusterVmDefaults;
      SharedPerVmSettings perVmSettings;
      // An FT VM's partner without settings of its own, to the VM's settings.
      PerVmSettingsMap ftPairSettings;
   };

   explicit VmMonitoringConfigProviderImpl(Snapshot snapshot);

   void GetVmMonitoringSettings(const std::string& vmPath,
                                std::shared_ptr<VmMonitoringSettings>& out) override;
   int32_t GetIoStatsSamplingInterval() override { return 10; }
   int32_t GetIoStatsInterval() override { return snapshot.ioStatsInterval; }
   bool IsVmOrAppMonitoringEnabled() override {
      return snapshot.vmMonitoringEnabled || snapshot.appMonitoringEnabled;
   }

   // The two flags a `vmMonitoring` value stands for; an unknown one turns both off.
   static void ApplyVmMonitoringState(const std::string& value, bool& vmMonitoring,
                                      bool& appMonitoring);

protected:
   ~VmMonitoringConfigProviderImpl() override = default;

private:
   const Tovan::Cluster::RuvoVmSettings* FindVmSettings(const std::string& vmPath) const;

   const Snapshot snapshot;
};

} // namespace Csi::Policies
