// The datastore records that the cluster manager's lock reports become.
#pragma once

#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {

// One record per reported lock state, in path order; a state that needs no change makes none.
// A state outside the enumeration stops the process.
InventoryManagerImpl::DsChanges LockStatusRecords(const InventoryManager::LockStates& states);

} // namespace Csi::Inventory
