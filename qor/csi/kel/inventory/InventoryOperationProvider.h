// The operations the inventory sends to the local host agent on its bounded queue.
#pragma once

#include "pelion/main/Object.h"

namespace Csi::Inventory {

class InventoryOperationProvider : public virtual Pelion::Object {
protected:
   ~InventoryOperationProvider() override = default;
};

} // namespace Csi::Inventory
