// A VM's configuration and run-time state.
#include "tools/kovd-standin/VirtualMachineImpl.h"

#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/RuntimeInfo.h"

namespace KovdStandin {

VirtualMachineImpl::VirtualMachineImpl(const std::string& id, const VmEntry& entry,
                                       Ostra::MoRef* host)
    : Entity(id, entry.name), cfgPath(entry.cfgPath), host(host), poweredOn(entry.poweredOn) {
   if (!poweredOn) {
      cleanPowerOff = true;
   }
}

void VirtualMachineImpl::GetConfig(Pelion::Ref<Tovan::Vm::ConfigInfo>& out) {
   Pelion::Ref<Tovan::Vm::ConfigInfo::Files> files(new Tovan::Vm::ConfigInfo::Files());
   files->SetVmPathName(cfgPath);
   out = new Tovan::Vm::ConfigInfo();
   ReadLocked([&] { out->SetName(name); });
   out->SetUuid(GetId());
   out->SetFiles(files.Get());
}

void VirtualMachineImpl::GetRuntime(Pelion::Ref<Tovan::Vm::RuntimeInfo>& out) {
   ReadLocked([&] {
      out = new Tovan::Vm::RuntimeInfo();
      out->SetHost(host.Get());
      out->SetPowerState(poweredOn ? Tovan::VirtualMachine::PowerState::poweredOn
                                   : Tovan::VirtualMachine::PowerState::poweredOff);
      if (cleanPowerOff.IsSet()) {
         out->SetCleanPowerOff(*cleanPowerOff);
      }
   });
}

bool VirtualMachineImpl::IsPoweredOn() {
   bool on = false;
   ReadLocked([&] { on = poweredOn; });
   return on;
}

void VirtualMachineImpl::SetPowerState(bool on, bool clean) {
   WriteLocked(
       [&] {
          poweredOn = on;
          cleanPowerOff = on ? Pelion::Optional<bool>() : Pelion::Optional<bool>(clean);
       },
       {"runtime.powerState", "runtime.cleanPowerOff"});
}

} // namespace KovdStandin
