// What the storage-failure states ask of the cluster configuration: a VM's response to all
// paths down and to permanent device loss, and the limits of terminations and resets.
#pragma once

#include "gen/tovan/cluster/VmComponentProtectionSettings.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Csi::Policies::VmOperations {

class VmcpConfigProvider : public virtual Pelion::ObjectImpl {
public:
   // The VM's settings, downgraded when it may not be restarted; null when the cluster has
   // none. The caller owns what it gets.
   virtual void
   GetVmcpSettings(const std::string& vmPath,
                   Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings>& out) = 0;
   virtual bool IsVmcpEnabled() = 0;
   virtual bool
   IsAPDActionEnabled(const std::string& vmPath,
                      const Tovan::Cluster::VmComponentProtectionSettings& settings) = 0;
   virtual bool
   IsAPDTerminateEnabled(const std::string& vmPath,
                         const Tovan::Cluster::VmComponentProtectionSettings& settings) = 0;
   virtual bool
   IsPDLTerminateEnabled(const std::string& vmPath,
                         const Tovan::Cluster::VmComponentProtectionSettings& settings) = 0;

   virtual int32_t GetMaxTerminates() const = 0;
   virtual int32_t GetTerminateRetryIntervalSec() const = 0;
   virtual int32_t GetMaxResets() const = 0;
   virtual int32_t GetReservationRequestRetryIntervalSec() const = 0;

protected:
   ~VmcpConfigProvider() override = default;
};

} // namespace Csi::Policies::VmOperations
