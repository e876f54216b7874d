// The datastore and host records' hand-over to the inventory.
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/InventoryApplier.h"

namespace Csi::Notifications {

bool DsStateChange::SaveToInventory() {
   return GetInventoryApplier().Apply(*this);
}

bool HostStateChange::SaveToInventory() {
   return GetInventoryApplier().Apply(*this);
}

} // namespace Csi::Notifications
