// The marks of VMs and datastores that the management server sets through the service object
// and the inventory keeps. Owned here, registered by the inventory manager.
#pragma once

#include <string>

namespace Csi::Inventory {

// Thread safe; faults thrown by an operation pass to the caller.
class InventoryMarks {
public:
   virtual void MarkFT(const std::string& vmCfgPath) = 0;
   virtual void MarkFTDone(const std::string& vmCfgPath) = 0;
   virtual void SetDatastoreDisabled(const std::string& dsMountPath) = 0;
   virtual void UnsetDatastoreDisabled(const std::string& dsMountPath) = 0;
   virtual void MarkSLumo(const std::string& srcVmCfgPath) = 0;
   virtual void MarkSLumoDone(const std::string& srcVmCfgPath) = 0;

protected:
   ~InventoryMarks() = default;
};

// Null until the inventory manager registers itself. The registered object must outlive its
// use.
InventoryMarks* GetInventoryMarks();
// Returns the one registered before.
InventoryMarks* SetInventoryMarks(InventoryMarks* marks);

} // namespace Csi::Inventory
