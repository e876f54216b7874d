// A VM of the host: its configuration and its run-time state.
#pragma once

#include "gen/tovan/VirtualMachine.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/ServedObject.h"

namespace KovdStandin {

class VirtualMachineImpl : public Entity<Tovan::VirtualMachine> {
public:
   VirtualMachineImpl(const std::string& id, const VmEntry& entry, Ostra::MoRef* host);
   void GetConfig(Pelion::Ref<Tovan::Vm::ConfigInfo>& out) override;
   void GetRuntime(Pelion::Ref<Tovan::Vm::RuntimeInfo>& out) override;

   bool IsPoweredOn();
   // `runtime.powerState` and `runtime.cleanPowerOff` in one change.
   void SetPowerState(bool poweredOn, bool cleanPowerOff);

private:
   const std::string cfgPath;
   const Pelion::Ref<Ostra::MoRef> host;
   bool poweredOn;
   // Unset while powered on.
   Pelion::Optional<bool> cleanPowerOff;
};

} // namespace KovdStandin
