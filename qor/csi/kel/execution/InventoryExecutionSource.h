// The failover execution's view over the process's inventory manager and its host-agent
// operations.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/execution/ExecutionInventory.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/service/ClusterManager.h"

namespace Csi::Execution {

// This host is known to the execution, as to placement, by the inventory's own id; a lookup of
// the host by its cluster id finds the same record. Both must outlive the view.
Pelion::Ref<ExecutionInventory>
MakeInventoryExecutionSource(Csi::Inventory::InventoryManager& inventory,
                             const Pelion::Ref<Csi::Cluster::ClusterManager>& cluster);

} // namespace Csi::Execution
