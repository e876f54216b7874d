// The record a slave sends its master for a VM the agent powered off.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/inventory/Vm.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

namespace Csi::Inventory {

// The VM's state, field by field; its datastores in use as a map of its own, empty (never
// null) when the VM reports none. Not marked removed; no connection state or host.
Pelion::Ref<Csi::Notifications::VmStateChange> VmFullStateRecord(const Vm& vm);

} // namespace Csi::Inventory
