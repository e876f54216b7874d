// What the heartbeat states ask of the cluster configuration: a VM's VM and application
// monitoring settings.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Csi::Policies::VmOperations {

class VmMonitoringConfigProvider : public virtual Pelion::ObjectImpl {
public:
   // Seconds or counts as the management API gives them; -1 window: none.
   struct VmMonitoringSettings {
      bool vmMonitoring = false;
      bool appMonitoring = false;
      int32_t failureInterval = 30;
      int32_t minUpTime = 120;
      int32_t maxFailures = 3;
      int32_t maxFailureWindow = -1;
   };

   virtual void GetVmMonitoringSettings(const std::string& vmPath,
                                        std::shared_ptr<VmMonitoringSettings>& out) = 0;
   // Seconds the I/O-statistics check samples.
   virtual int32_t GetIoStatsSamplingInterval() = 0;
   virtual int32_t GetIoStatsInterval() = 0;
   virtual bool IsVmOrAppMonitoringEnabled() = 0;

protected:
   ~VmMonitoringConfigProvider() override = default;
};

} // namespace Csi::Policies::VmOperations
