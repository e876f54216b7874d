// A VM of the host: its configuration, its process and its run-time state.
#pragma once

#include "gen/tovan/VirtualMachine.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/OperationLog.h"
#include "tools/kovd-standin/PowerOnQuestions.h"
#include "tools/kovd-standin/ServedObject.h"
#include "tools/kovd-standin/Tasks.h"
#include "tools/kovd-standin/VmLocks.h"
#include "tools/kovd-standin/VmProcesses.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace KovdStandin {

// What the VMs share of the host.
struct VmHost {
   Pelion::Ref<Ostra::MoRef> host;
   Tasks* tasks = nullptr;
   VmProcesses* processes = nullptr;
   // A datastore's reference and URL by its name; false when the host has none of that name.
   std::function<bool(const std::string& name, Pelion::Ref<Ostra::MoRef>& datastore,
                      std::string& url)>
       findDatastore;
   // Where screenshots are written.
   std::string screenshotDir;
   // Keeps the VM's configuration file's power in step, for a host that registers it later.
   std::function<void(const VmEntry& entry)> recordPower;
   // Each operation performed or refused; none when null.
   OperationLog* operations = nullptr;
   // A running VM holds the lock file of its folder; none when null.
   VmLocks* locks = nullptr;
   // The lock file of a configuration path; empty for a path of no known datastore.
   std::function<std::string(const std::string& cfgPath)> lockFileOf;
   // The questions VMs ask at their next power-on; none when null.
   PowerOnQuestions* powerOnQuestions = nullptr;
};

class VirtualMachineImpl : public Entity<Tovan::VirtualMachine> {
public:
   // std::invalid_argument for a guest field that names no value of its enumeration.
   VirtualMachineImpl(const std::string& id, const VmEntry& entry, const VmHost& vmHost);
   void GetConfig(Pelion::Ref<Tovan::Vm::ConfigInfo>& out) override;
   void GetRuntime(Pelion::Ref<Tovan::Vm::RuntimeInfo>& out) override;
   void GetCapability(Pelion::Ref<Tovan::VirtualMachine::Capability>& out) override;
   // Green while running with heartbeats, red while they are stopped, gray when off.
   void GetGuestHeartbeatStatus(Tovan::ManagedEntity::Status& out) override;
   void GetStorage(Pelion::Ref<Tovan::Vm::StorageInfo>& out) override;
   void GetSummary(Pelion::Ref<Tovan::Vm::Summary>& out) override;
   void GetGuest(Pelion::Ref<Tovan::Vm::GuestInfo>& out) override;
   // Each a task that ends in tovan.fault.InvalidPowerState when the VM is not in the state the
   // operation starts from; tovan.fault.TaskInProgress while an operation's task runs. A
   // power-on with a question armed for the VM asks it and waits for its answer.
   void PowerOn(Ostra::MoRef* host, Pelion::Ref<Ostra::MoRef>& returned) override;
   void PowerOff(Pelion::Ref<Ostra::MoRef>& returned) override;
   void Reset(Pelion::Ref<Ostra::MoRef>& returned) override;
   // The task's result is the path of the file written.
   void CreateScreenshot(Pelion::Ref<Ostra::MoRef>& returned) override;
   // Takes the spec's CPU and memory allocations.
   void Reconfigure(Tovan::Vm::ConfigSpec* spec, Pelion::Ref<Ostra::MoRef>& returned) override;
   // No task: a running VM powers off cleanly a second later, unless its heartbeats have stopped.
   void ShutdownGuest() override;
   // Powers off at once, not cleanly.
   void Terminate() override;
   // Changes nothing: the stand-in's state is always current.
   void Reload() override {}
   // nalva.fault.InvalidArgument unless it names the pending question and one of its choices.
   void Answer(const std::string& questionId, const std::string& answerChoice) override;

   bool IsPoweredOn();
   const std::string& GetCfgPath() const { return cfgPath; }
   int64_t GetOverhead();
   // The process ends as if it died: powered off, not cleanly; false when it was not on.
   bool Kill();
   // The process ended on its own: recorded as a kill.
   void ProcessDied();
   void SetHeartbeats(bool running);
   bool HeartbeatsRunning();
   // Seconds since the last power-on or reset; 0 while off.
   int64_t UptimeSeconds();
   // A pending question with its choices and message id (none when empty); replaces one
   // pending.
   void Ask(const std::string& questionId, const std::vector<std::string>& choices,
            const std::string& message = "");

private:
   // The fault the operation ends in; null for success.
   using Change = std::function<Pelion::Ref<Ostra::MethodFault>()>;
   // Starts `change` as a task when the VM is idle and powered on as `from` says, once `ready`
   // allows (when given); a fault it ends in is recorded as `operation`, and a change that
   // succeeds records itself (SetPowerState, StartProcess).
   Pelion::Ref<Ostra::MoRef> RunPowerTask(const std::string& operation, bool from, bool requested,
                                          Change change, Tasks::Ready ready = nullptr);
   // tovan.fault.TaskInProgress while `busy` runs, else null; under `operationLock`.
   Pelion::Ref<Ostra::MethodFault> BusyFault();
   void CheckIdle();
   // Records the fault and throws it.
   void RefuseOperation(const std::string& operation, Ostra::MethodFault* fault);
   // Writes the screenshot file; the fault when the VM is off or the file cannot be written.
   Pelion::Ref<Ostra::MethodFault> TakeScreenshot(const std::string& path);
   // "ok" for a null fault.
   void Record(const std::string& operation, const Ostra::MethodFault* fault);
   // tovan.fault.FileLocked while another host runs the VM; null once this host holds it.
   Pelion::Ref<Ostra::MethodFault> TakeLock();
   // Gives up the VM's lock, if it has one.
   void ReleaseLock();
   // `runtime.powerState` and `runtime.cleanPowerOff` in one change; the process follows.
   // `operation` is recorded as done before the process list shows the change, so that a
   // reader who sees the list also finds the record.
   void SetPowerState(bool poweredOn, bool cleanPowerOff, const std::string& operation);
   void StartProcess(const std::string& operation);
   // Withdraws the pending question.
   void Unask();

   const std::string cfgPath;
   const VmHost vmHost;
   const std::string lockFile;
   VmEntry entry;
   bool poweredOn;
   // Unset while powered on.
   Pelion::Optional<bool> cleanPowerOff;
   bool heartbeats = true;
   std::chrono::steady_clock::time_point bootTime;
   std::optional<std::string> questionId;
   std::vector<std::string> questionChoices;
   std::string questionMessage;
   // Counts the matching answers, for a power-on that waits for one.
   std::atomic<uint64_t> answers{0};
   int screenshots = 0;
   std::mutex operationLock;
   Pelion::Ref<TaskImpl> busy;
};

} // namespace KovdStandin
