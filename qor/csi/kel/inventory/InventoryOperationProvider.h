// The operations the inventory sends to the local host agent on its bounded queue.
#pragma once

#include "ostra/Any.h"
#include "pelion/main/Exception.h"
#include "pelion/main/Object.h"
#include "pelion/main/Ref.h"

#include <functional>
#include <string>

namespace Csi::Inventory {

// VMs are named by their inventory id. Queued operations return at once and end in exactly
// one of their two callbacks, or throw the queue's exception when it is full.
class InventoryOperationProvider : public virtual Pelion::Object {
public:
   using OperationDone = std::function<void(const Pelion::Ref<Ostra::Any>&)>;
   using OperationError = std::function<void(Pelion::Exception*)>;

   // The VM counts as powering off until its power-off report, or until the call failed.
   virtual void ShutdownGuestAsync(const std::string& vmId, const OperationDone& done,
                                   const OperationError& error) = 0;
   virtual void VmPowerOff(const std::string& vmId, const OperationDone& done,
                           const OperationError& error) = 0;
   virtual void TerminateAsync(const std::string& vmId, const OperationDone& done,
                               const OperationError& error) = 0;
   virtual bool IsHostAgentVersionCompatible(const std::string& version) = 0;

protected:
   ~InventoryOperationProvider() override = default;
};

} // namespace Csi::Inventory
