// The holder of the inventory's marks.
#include "qor/csi/kel/service/InventoryMarks.h"

#include <atomic>

namespace Csi::Inventory {
namespace {

std::atomic<InventoryMarks*> registeredMarks{nullptr};

} // namespace

InventoryMarks* GetInventoryMarks() {
   return registeredMarks.load(std::memory_order_acquire);
}

InventoryMarks* SetInventoryMarks(InventoryMarks* marks) {
   return registeredMarks.exchange(marks, std::memory_order_acq_rel);
}

} // namespace Csi::Inventory
