// The registered inventory view.
#include "qor/csi/kel/execution/ExecutionInventory.h"

#include <mutex>

namespace Csi::Execution {
namespace {

// Keeps the process-wide inventory view behind one mutex. Both are function-local statics, built
// on first use, and the getter hands out a counted reference, so a caller's view outlives a later
// replacement.
std::mutex& InventoryViewMutex() {
   static std::mutex mutex;
   return mutex;
}

Pelion::Ref<ExecutionInventory>& InventoryViewHolder() {
   static Pelion::Ref<ExecutionInventory> holder;
   return holder;
}

} // namespace

Pelion::Ref<ExecutionInventory> GetExecutionInventory() {
   std::lock_guard<std::mutex> hold(InventoryViewMutex());
   return InventoryViewHolder();
}

void SetExecutionInventory(const Pelion::Ref<ExecutionInventory>& inventory) {
   std::lock_guard<std::mutex> hold(InventoryViewMutex());
   InventoryViewHolder() = inventory;
}

} // namespace Csi::Execution
