// The host-agent operations of the isolation response, reached through the inventory.
#pragma once

#include "pelion/core/Exception.h"
#include "qor/csi/kel/inventory/InventoryManager.h"

#include <string>

namespace Csi::Policies {

// Throws when the inventory or its host-agent operations do not exist yet.
inline Csi::Inventory::InventoryOperationProvider& IsolationOperations() {
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   Csi::Inventory::InventoryOperationProvider* operations =
       inventory != nullptr ? inventory->GetOperationProvider() : nullptr;
   if (operations == nullptr) {
      throw Pelion::Exception("The host-agent operations are not available");
   }
   return *operations;
}

// The host agent can terminate a VM whose power-off file could not be written.
inline bool IsolationTerminateSupported() {
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   Csi::Inventory::InventoryOperationProvider* operations =
       inventory != nullptr ? inventory->GetOperationProvider() : nullptr;
   return operations != nullptr &&
          operations->IsHostAgentVersionCompatible("tovan.version.version7");
}

inline std::string IsolationErrorText(const Pelion::Exception* error) {
   return error != nullptr ? std::string(error->what()) : std::string();
}

} // namespace Csi::Policies
