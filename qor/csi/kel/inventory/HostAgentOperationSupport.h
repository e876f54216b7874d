// What the inventory's host-agent operations share: the VM lookup they start with and the
// adapter objects they call.
#pragma once

#include "gen/tovan/fault/InvalidKey.h"
#include "ostra/FaultThrow.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <string>

namespace Csi::Inventory {

[[noreturn]] inline void ThrowInvalidVmKey(const std::string& vmId) {
   Pelion::Ref<Tovan::Fault::InvalidKey> fault(new Tovan::Fault::InvalidKey());
   fault->SetKey(vmId);
   throw Tovan::Fault::InvalidKey::Exception(fault.Get());
}

// The host agent's id of a VM it has registered; InvalidKey for any other.
inline std::string LocalVmMoIdOrThrow(InventoryManagerImpl& manager, const std::string& vmId) {
   Pelion::Ref<Vm> vm;
   if (!manager.GetLocalVm(vmId, vm)) {
      ThrowInvalidVmKey(vmId);
   }
   return vm->localKovdMoId;
}

// The adapter objects exist from the first connect on.
inline Pelion::Ref<HalVm> RequireHalVm() {
   Pelion::Ref<HalVm> vm = HalVm::GetInstance();
   if (!vm) {
      Ostra::ThrowSystemError("No host-agent VM adapter");
   }
   return vm;
}

inline Pelion::Ref<HalHost> RequireHalHost() {
   Pelion::Ref<HalHost> host = HalHost::GetInstance();
   if (!host) {
      Ostra::ThrowSystemError("No host-agent host adapter");
   }
   return host;
}

} // namespace Csi::Inventory
