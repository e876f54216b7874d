// Host-agent operations that do nothing: tests derive their fakes from it and override what
// they look at.
#pragma once

#include "qor/csi/kel/inventory/InventoryOperationProvider.h"

namespace InventoryTest {

class NullOperationProvider : public Csi::Inventory::InventoryOperationProvider {
public:
   void ShutdownGuestAsync(const std::string&, const OperationDone&,
                           const OperationError&) override {}
   void VmPowerOff(const std::string&, const OperationDone&, const OperationError&) override {}
   void TerminateAsync(const std::string&, const OperationDone&, const OperationError&) override {}
   bool IsHostAgentVersionCompatible(const std::string&) override { return false; }
};

} // namespace InventoryTest
