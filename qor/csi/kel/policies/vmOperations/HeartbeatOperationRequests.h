// What the VM monitoring policy asks of the VM operations manager that runs the per-VM
// heartbeat states; the local operations manager implements it.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/policies/vmOperations/State.h"
#include "qor/csi/kel/policies/vmOperations/VmMonitoringConfigProvider.h"

#include <string>

namespace Csi::Policies::VmOperations {

class HeartbeatOperationRequests : public virtual Pelion::Object {
public:
   // One heartbeat event for one VM; false when its state refused it.
   virtual bool RequestHeartbeatMonitoring(const std::string& vmId, HeartbeatType type,
                                           HeartbeatValue value, bool guestKernelCrashed) = 0;
   virtual bool RequestImmediateReset(const std::string& vmId) = 0;
   virtual bool CancelImmediateReset(const std::string& vmId) = 0;
   // The event for every VM of the table.
   virtual void RequestHeartbeatMonitoringForAny(HeartbeatType type, HeartbeatValue value,
                                                 bool guestKernelCrashed) = 0;
   virtual void
   SetVmMonitoringConfigProvider(const Pelion::Ref<VmMonitoringConfigProvider>& provider) = 0;

protected:
   ~HeartbeatOperationRequests() override = default;
};

} // namespace Csi::Policies::VmOperations
