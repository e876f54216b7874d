// The operations the inventory sends to the local host agent on its bounded queue.
#pragma once

#include "pelion/main/Exception.h"
#include "pelion/main/Object.h"
#include "pelion/main/Ref.h"

#include <functional>
#include <string>

namespace Ostra {
class Any;
}

namespace Csi::Inventory {

class InventoryOperationProvider : public virtual Pelion::Object {
public:
   // A queued operation reports once, through one of the two, on the thread that ended it.
   using DoneCallback = std::function<void(const Pelion::Ref<Ostra::Any>&)>;
   using ErrorCallback = std::function<void(Pelion::Exception*)>;

   // Queued; what cannot be issued (an unhealthy host, a full queue) throws to the caller.
   virtual void TerminateAsync(const std::string& vmId, DoneCallback done, ErrorCallback error) = 0;
   virtual void VmReset(const std::string& vmId, DoneCallback done, ErrorCallback error) = 0;
   // The result is the screenshot file's path as text.
   virtual void VmCreateScreenshot(const std::string& vmId, DoneCallback done,
                                   ErrorCallback error) = 0;
   virtual bool IsHostAgentVersionCompatible(const std::string& version) = 0;

protected:
   ~InventoryOperationProvider() override = default;
};

} // namespace Csi::Inventory
