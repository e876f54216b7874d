// What the VM-process watcher reaches of the inventory: the local host's VMs, their
// VM-process connections and the queue of VM state changes.
#pragma once

#include "qor/csi/kel/hal/TiviqInventory.h"

namespace Csi::Inventory {

// The connections live on the stored VM records. The watcher calls with its lock held, which
// guards them; the inventory lock is taken only to find a record, never across a connection's
// call, since the connect asks this view for the VM again.
class InventoryTiviqView final : public TiviqInventory {
public:
   // Sorted, so that the watcher connects them in a stable order.
   std::vector<std::string> GetLocalVmIds() override;
   bool ConnectTiviq(const std::string& vmId) override;
   SupportState GetTiviqSupportState(const std::string& vmId) override;
   void DestroyTiviqSupport(const std::string& vmId) override;
   bool GetVm(Csi::Inventory::Vm* vm, std::string& id, std::string& moId) override;
   void QueueVmStateChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>& changes) override;
};

// Registers the view with the watcher and installs the watcher's hooks on the host-agent
// connection; the inventory's start calls it.
void RegisterInventoryTiviqView();

} // namespace Csi::Inventory
