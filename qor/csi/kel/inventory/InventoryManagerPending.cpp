// Operations whose behaviour the inventory's protection bookkeeping, marks, disabling,
// thumbprints, power-off reports and backup bring; reaching one before then is a programming
// error.
#include "lib/log/panic.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi::Inventory {

void InventoryManagerImpl::UpdateHostSslThumbprints(const std::set<std::string>&,
                                                    const std::set<std::string>&) {
   NOT_IMPLEMENTED();
}
void InventoryManagerImpl::BackupStateCB() {
   NOT_IMPLEMENTED();
}

} // namespace Csi::Inventory
