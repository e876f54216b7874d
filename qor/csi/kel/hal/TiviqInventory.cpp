// The inventory's side of the VM-process watcher, as the inventory registered it.
#include "qor/csi/kel/hal/TiviqInventory.h"

#include <mutex>

namespace {

std::mutex tiviqInventoryLock;
std::shared_ptr<TiviqInventory>& InstalledTiviqInventory() {
   static std::shared_ptr<TiviqInventory> inventory;
   return inventory;
}

} // namespace

void SetTiviqInventory(std::shared_ptr<TiviqInventory> inventory) {
   std::lock_guard<std::mutex> hold(tiviqInventoryLock);
   InstalledTiviqInventory() = std::move(inventory);
}

std::shared_ptr<TiviqInventory> GetTiviqInventory() {
   std::lock_guard<std::mutex> hold(tiviqInventoryLock);
   return InstalledTiviqInventory();
}
