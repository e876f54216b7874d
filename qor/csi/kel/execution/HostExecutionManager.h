// The whole execution manager as placement, commands and actions reach it: carrying out a
// recommendation, running commands on this host, completions and the VM-question handling.
#pragma once

#include "gen/tovan/vm/QuestionInfo.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/execution/CommandAction.h"
#include "qor/csi/kel/placement/ExecutionManager.h"

#include <string>

namespace Csi::Execution {

class ExecutionCommand;

class HostExecutionManager : public ExecutionManager {
public:
   // The action finished, successfully or not.
   virtual void OnActionCompletion(Pelion::Ref<CommandAction> action) = 0;
   // Runs the command's actions on this host through the action scheduler.
   virtual void ExecuteCommand(Pelion::Ref<ExecutionCommand> command) = 0;
   virtual void HandleVmQuestion(const std::string& vm, Tovan::Vm::QuestionInfo* question) = 0;
   virtual void SetMonitorVmRegistration(const std::string& kovdVmId, bool monitor) = 0;
   virtual bool IsVmRegistrationMonitored(const std::string& kovdVmId) = 0;
   // True while no host of the cluster runs a 3.x or 4.x agent: a cleanly powered-off VM then
   // aborts its failover unless this agent powered it off.
   virtual bool AbortFailoverOnCleanPowerOff() = 0;

protected:
   ~HostExecutionManager() override = default;
};

// The start step: makes the "Execution" logger, registers the execution's view over the
// process's inventory, makes the manager on it, publishes it (releasing an earlier one),
// initialises it and hands it to the placement manager. False without an inventory, else
// Init's result.
bool InitExecutionManager();
// The published instance, no reference added; null before InitExecutionManager.
HostExecutionManager* GetExecutionManager();

} // namespace Csi::Execution
