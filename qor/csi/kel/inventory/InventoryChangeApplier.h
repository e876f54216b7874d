// How the change records reach this inventory's model.
#pragma once

#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

namespace Csi::Inventory {

class InventoryManagerImpl;

// Registers `manager` as the one change records are applied to.
void SetInventoryChangeApplier(InventoryManagerImpl* manager);

// The records' application, with the inventory lock held.
bool ApplyDsStateChange(Csi::Notifications::DsStateChange& change, InventoryManagerImpl& manager);
bool ApplyHostStateChange(Csi::Notifications::HostStateChange& change,
                          InventoryManagerImpl& manager);
bool ApplyVmStateChange(Csi::Notifications::VmStateChange& change, InventoryManagerImpl& manager,
                        bool& vnicReservationDecreased);
// A peer's record (its host set) applies only to a VM that host holds.
bool ApplyVmHeartbeatStateChange(Csi::Notifications::VmHeartbeatStateChange& change,
                                 InventoryManagerImpl& manager);
bool ApplyVmAppStateChange(Csi::Notifications::VmAppStateChange& change,
                           InventoryManagerImpl& manager);

class Vm;
// Some backing's summed reservations are lower in the record than in the VM.
bool IsVnicReservationDecreased(const Csi::Notifications::VmStateChange& change, const Vm& vm);

} // namespace Csi::Inventory
