// Whether a VM's last power-off was clean, as the host agent reports it.
#include "gen/tovan/VirtualMachine/ConnectionState.h"
#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/fault/InvalidState.h"
#include "qor/csi/kel/inventory/HostAgentOperationSupport.h"

namespace Csi::Inventory {
namespace {

// Answers whether a VM went down cleanly by resolving its id to the host agent's object, fetching
// the runtime information and judging power state, connection state and the clean flag in that
// order. It works from a fresh query, not from the cached model. A failed lookup, missing runtime
// information or an unconnected VM ends in an exception, so callers must be ready for more than
// true and false.
const char* ConnectionStateWireName(Tovan::VirtualMachine::ConnectionState state) {
   static const char* const kNames[] = {"connected", "disconnected", "orphaned", "inaccessible",
                                        "invalid"};
   const auto index = size_t(state);
   // The cast to an unsigned index lets one comparison catch negative values too: 2 gives
   // "orphaned", 5 gives "unknown".
   return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "unknown";
}

} // namespace

bool InventoryManagerImpl::IsVmCleanlyPoweredOff(const std::string& vmId) {
   const std::string moId = LocalVmMoIdOrThrow(*this, vmId);
   Pelion::Ref<Tovan::Vm::RuntimeInfo> runtime;
   RequireHalVm()->GetRuntime(moId, runtime);
   if (!runtime) {
      Ostra::ThrowSystemError("No runtime information for " + vmId);
   }
   using PowerState = Tovan::VirtualMachine::PowerState;
   // Tested before the connection state, so a powered-on VM gives false even when it is
   // disconnected, and no fault is thrown.
   if (runtime->GetPowerState() == PowerState::poweredOn) {
      return false;
   }
   if (runtime->GetConnectionState() != Tovan::VirtualMachine::ConnectionState::connected) {
      InvtLog(Pelion::Service::kLogVerbose, "%1 VM is not connected: %2",
              "[InventoryManagerImpl::IsVmCleanlyPoweredOff]",
              ConnectionStateWireName(runtime->GetConnectionState()));
      Pelion::Ref<Tovan::Fault::InvalidState> fault(new Tovan::Fault::InvalidState());
      throw Tovan::Fault::InvalidState::Exception(fault.Get());
   }
   // Suspended counts as clean without a look at the flag.
   if (runtime->GetPowerState() == PowerState::suspended) {
      return true;
   }
   // An unset flag reads as not clean.
   const Ostra::OptionalBool& clean = runtime->GetCleanPowerOff();
   return clean.IsSet() && clean.GetValue();
}

} // namespace Csi::Inventory
