// The base of the inventory's model records: each is kept under its key.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <string>

namespace Csi::Inventory {

class InventoryObjBase : public Pelion::ObjectImpl {
public:
   virtual const std::string& GetKey() const = 0;
   virtual void SetKey(const std::string& key) = 0;

protected:
   ~InventoryObjBase() override = default;
};

} // namespace Csi::Inventory
