// The holder of the inventory manager the cluster calls.
#include "qor/csi/kel/cluster/InventoryManager.h"

#include <atomic>

namespace Csi::Inventory {
namespace {

std::atomic<InventoryManager*> current{nullptr};

} // namespace

InventoryManager* GetInventoryManager() {
   return current.load(std::memory_order_acquire);
}

InventoryManager* SetInventoryManager(InventoryManager* inventory) {
   return current.exchange(inventory, std::memory_order_acq_rel);
}

} // namespace Csi::Inventory
