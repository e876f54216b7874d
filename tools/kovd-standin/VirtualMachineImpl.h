// A VM of the host: its configuration and its run-time state.
#pragma once

#include "gen/tovan/VirtualMachine.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/ServedObject.h"
#include "tools/kovd-standin/Tasks.h"

#include <mutex>

namespace KovdStandin {

class VirtualMachineImpl : public Entity<Tovan::VirtualMachine> {
public:
   VirtualMachineImpl(const std::string& id, const VmEntry& entry, Ostra::MoRef* host,
                      Tasks* tasks);
   void GetConfig(Pelion::Ref<Tovan::Vm::ConfigInfo>& out) override;
   void GetRuntime(Pelion::Ref<Tovan::Vm::RuntimeInfo>& out) override;
   // Each a task that ends in tovan.fault.InvalidPowerState when the VM is not in the state the
   // operation starts from; tovan.fault.TaskInProgress while an operation's task runs.
   void PowerOn(Ostra::MoRef* host, Pelion::Ref<Ostra::MoRef>& returned) override;
   void PowerOff(Pelion::Ref<Ostra::MoRef>& returned) override;
   void Reset(Pelion::Ref<Ostra::MoRef>& returned) override;
   // No task: a running VM powers off cleanly a second later, unless its heartbeats have stopped.
   void ShutdownGuest() override;

   bool IsPoweredOn();
   // `runtime.powerState` and `runtime.cleanPowerOff` in one change.
   void SetPowerState(bool poweredOn, bool cleanPowerOff);
   void SetHeartbeats(bool running);

private:
   using Change = std::function<void()>;
   // Starts `change` as a task when the VM is idle and powered on as `from` says.
   Pelion::Ref<Ostra::MoRef> RunPowerTask(const std::string& operation, bool from, bool requested,
                                          Change change);
   // tovan.fault.TaskInProgress while `busy` runs; under `operationLock`.
   void CheckIdle();

   const std::string cfgPath;
   const Pelion::Ref<Ostra::MoRef> host;
   bool poweredOn;
   // Unset while powered on.
   Pelion::Optional<bool> cleanPowerOff;
   bool heartbeats = true;
   Tasks* const tasks;
   std::mutex operationLock;
   Pelion::Ref<TaskImpl> busy;
};

} // namespace KovdStandin
