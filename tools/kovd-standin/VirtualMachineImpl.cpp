// A VM's configuration and run-time state.
#include "tools/kovd-standin/VirtualMachineImpl.h"

#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/fault/InvalidPowerState.h"
#include "gen/tovan/fault/TaskInProgress.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/RuntimeInfo.h"

namespace KovdStandin {

namespace {

Tovan::VirtualMachine::PowerState PowerState(bool on) {
   return on ? Tovan::VirtualMachine::PowerState::poweredOn
             : Tovan::VirtualMachine::PowerState::poweredOff;
}

Pelion::Ref<Tovan::Fault::InvalidPowerState> InvalidPowerState(bool existing, bool requested) {
   Pelion::Ref<Tovan::Fault::InvalidPowerState> fault(new Tovan::Fault::InvalidPowerState());
   fault->SetExistingState(PowerState(existing));
   fault->SetRequestedState(PowerState(requested));
   return fault;
}

constexpr std::chrono::seconds kGuestShutdownTime(1);

} // namespace

VirtualMachineImpl::VirtualMachineImpl(const std::string& id, const VmEntry& entry,
                                       Ostra::MoRef* host, Tasks* tasks)
    : Entity(id, entry.name), cfgPath(entry.cfgPath), host(host), poweredOn(entry.poweredOn),
      tasks(tasks) {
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
      out->SetPowerState(PowerState(poweredOn));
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

void VirtualMachineImpl::SetHeartbeats(bool running) {
   std::lock_guard<std::mutex> hold(operationLock);
   heartbeats = running;
}

void VirtualMachineImpl::CheckIdle() {
   if (busy && !busy->IsDone()) {
      Pelion::Ref<Tovan::Fault::TaskInProgress> fault(new Tovan::Fault::TaskInProgress());
      fault->SetTask(busy->GetMoRef());
      fault->Throw();
   }
}

Pelion::Ref<Ostra::MoRef> VirtualMachineImpl::RunPowerTask(const std::string& operation, bool from,
                                                           bool requested, Change change) {
   std::lock_guard<std::mutex> hold(operationLock);
   CheckIdle();
   Pelion::Ref<VirtualMachineImpl> self(this);
   std::string entityName;
   GetName(entityName);
   busy = tasks->Run(GetMoRef(), entityName, "VirtualMachine." + operation,
                     [self, from, requested, change]() -> Pelion::Ref<Ostra::MethodFault> {
                        const bool on = self->IsPoweredOn();
                        if (on != from) {
                           return InvalidPowerState(on, requested);
                        }
                        change();
                        return nullptr;
                     });
   return busy->GetMoRef();
}

void VirtualMachineImpl::PowerOn(Ostra::MoRef*, Pelion::Ref<Ostra::MoRef>& returned) {
   returned = RunPowerTask("powerOn", false, true, [this] { SetPowerState(true, false); });
}

void VirtualMachineImpl::PowerOff(Pelion::Ref<Ostra::MoRef>& returned) {
   returned = RunPowerTask("powerOff", true, false, [this] { SetPowerState(false, true); });
}

void VirtualMachineImpl::Reset(Pelion::Ref<Ostra::MoRef>& returned) {
   // With no process of its own, a reset leaves every property as it was.
   returned = RunPowerTask("reset", true, true, [] {});
}

void VirtualMachineImpl::ShutdownGuest() {
   std::lock_guard<std::mutex> hold(operationLock);
   CheckIdle();
   if (!IsPoweredOn()) {
      InvalidPowerState(false, false)->Throw();
   }
   Pelion::Ref<VirtualMachineImpl> self(this);
   tasks->After(kGuestShutdownTime, [self] {
      bool shutsDown = false;
      {
         std::lock_guard<std::mutex> hold(self->operationLock);
         shutsDown = self->heartbeats && !(self->busy && !self->busy->IsDone());
      }
      if (shutsDown && self->IsPoweredOn()) {
         self->SetPowerState(false, true);
      }
   });
}

} // namespace KovdStandin
