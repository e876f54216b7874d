// Operations whose behaviour the inventory's statistics bring; reaching one before then is a
// programming error.
#include "lib/log/panic.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {

StatsProvider* InventoryManagerImpl::GetStatsProvider() {
   NOT_IMPLEMENTED();
}

} // namespace Csi::Inventory
