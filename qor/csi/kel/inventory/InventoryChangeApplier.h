// How the change records reach this inventory's model.
#pragma once

#include "qor/csi/public/kelNotification/DsStateChange.h"
#include "qor/csi/public/kelNotification/HostStateChange.h"

namespace Csi::Inventory {

class InventoryManagerImpl;

// Registers `manager` as the one change records are applied to.
void SetInventoryChangeApplier(InventoryManagerImpl* manager);

// The records' application, with the inventory lock held.
bool ApplyDsStateChange(Csi::Notifications::DsStateChange& change, InventoryManagerImpl& manager);
bool ApplyHostStateChange(Csi::Notifications::HostStateChange& change,
                          InventoryManagerImpl& manager);

} // namespace Csi::Inventory
