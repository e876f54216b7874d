// A VM's whole state as one change record, for a new master and for re-announcing the VM.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/inventory/Vm.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

namespace Csi::Inventory {

// Every field the record carries is set from the VM; "powered on locally" is true exactly
// when the local host reports the VM powered on. The record is not marked removed.
Pelion::Ref<Csi::Notifications::VmStateChange> VmStateSnapshot(const Vm& vm);

// Copies the VM's state into `change`: its ids, power, FT, reservation, protection, network,
// CPU and datastore fields; clears `removed`; "powered on locally" only when the local power
// state is known.
void FillFromInventory(const Vm& vm, Csi::Notifications::VmStateChange& change);

} // namespace Csi::Inventory
