// What the storage-failure policy asks of the VM operations manager that runs the per-VM
// storage-failure states; the storage-failure operations manager implements it.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/policies/vmOperations/State.h"
#include "qor/csi/kel/policies/vmOperations/VmcpConfigProvider.h"

#include <string>

namespace Csi {
class VmReservationResult;
}

namespace Csi::Policies::VmOperations {

class VmcpOperationRequests : public virtual Pelion::Object {
public:
   // One component-state event for one VM; false when its state refused it.
   virtual bool RequestVmcpMonitoring(const std::string& vmId, ComponentType type,
                                      ComponentState state) = 0;
   // The event for every VM of the table.
   virtual void RequestVmcpMonitoringForAny(ComponentType type, ComponentState state) = 0;
   virtual void SetVmcpConfigProvider(const Pelion::Ref<VmcpConfigProvider>& provider) = 0;
   // The master's answers (message 29) to this host's reservation requests. Any thread.
   virtual void ProcessVmReservationResult(const Pelion::Ref<Csi::VmReservationResult>& result) = 0;

protected:
   ~VmcpOperationRequests() override = default;
};

} // namespace Csi::Policies::VmOperations
