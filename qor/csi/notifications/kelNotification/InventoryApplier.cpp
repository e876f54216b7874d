// The holder of the inventory's applier of change records.
#include "qor/csi/notifications/kelNotification/InventoryApplier.h"

#include "lib/log/panic.h"

#include <atomic>

namespace Csi::Notifications {
namespace {

std::atomic<InventoryApplier*> installedApplier{nullptr};

} // namespace

InventoryApplier& GetInventoryApplier() {
   InventoryApplier* applier = installedApplier.load(std::memory_order_acquire);
   VERIFY(applier != nullptr);
   return *applier;
}

InventoryApplier* SetInventoryApplier(InventoryApplier* applier) {
   return installedApplier.exchange(applier, std::memory_order_acq_rel);
}

} // namespace Csi::Notifications
