// The datastore and host records' hand-over to the inventory.
#include "qor/csi/public/kelNotification/DsStateChange.h"
#include "qor/csi/public/kelNotification/HostStateChange.h"
#include "qor/csi/public/kelNotification/InventoryApplier.h"

namespace Csi::Notifications {

bool DsStateChange::SaveToInventory() {
   return GetInventoryApplier().Apply(*this);
}

bool HostStateChange::SaveToInventory() {
   return GetInventoryApplier().Apply(*this);
}

} // namespace Csi::Notifications
