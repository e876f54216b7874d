// What a command runs on one host for one VM, with the abort and local-retry protocol that the
// execution manager and the action scheduler rely on.
#pragma once

#include "ostra/MethodFault.h"
#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/inventory/Vm.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Csi::Execution {

// The execution manager's retry limits, in this order; only the first is a setting.
struct LocalRetrySettings {
   int32_t updateBatchIntervalSeconds = 10;
   int32_t startSecondaryMaxRetries = 5;
   int32_t startSecondaryRetryDelaySecs = 10;
   int32_t failoverMaxRetries = 1;
   int32_t failoverRetryDelaySecs = 10;
};

// Abort reasons.
enum AbortReason : int32_t {
   kAbortNone = 0,
   kAbortFailed = 1,
   kAbortDisabledLocally = 2,
   kAbortSameTypeScheduled = 3,
   kAbortOtherTypeScheduled = 4,
   kAbortNoShares = 5,
};

// Fields are written by the action's own operation and by the scheduler under its lock; the
// execution manager reads them once the action reported its end. The state dump reads the
// fault and the abort reason while the run may write them on a task's thread.
class CommandAction : public Pelion::ObjectImpl {
public:
   CommandAction(int32_t placementType, const std::string& cfgPath, const std::string& opId);

   // Starts the work and returns; the action reports its end to the execution manager's
   // OnActionCompletion itself.
   virtual void StartAsync() = 0;
   virtual bool Succeeded() = 0;
   // One line of the state dump.
   virtual std::string Describe() = 0;
   // True when the action prepared itself to run again on this host after `delaySecs`.
   virtual bool ResetForLocalRetry(const LocalRetrySettings& settings, int32_t& delaySecs);
   // Records the reason with a new InvalidState fault.
   virtual void Abort(int32_t reason);
   virtual void Reset();

   // Marks the run that the scheduler starts until its one report: past `deadlineUs` the run
   // is reported as failed with Timedout, and a later end of it reports nothing.
   void BeginRun(uint64_t deadlineUs);
   // Runs one step of the run (its start, a task's or a check's callback): an exception that
   // escapes the step fails the run, which would otherwise hold the action's slot for ever.
   // The step's answer; true after an exception.
   bool RunStep(const char* tag, const Pelion::Functor<bool>& step);
   // Ends the run before its report; false when it ended already, and then nothing is reported.
   bool EndRun();

   const std::string cfgPath;
   const std::string opId;
   Pelion::Ref<Csi::Inventory::Vm> vm;
   // The path the shares are computed for.
   const std::string sharesCfgPath;
   // Non-empty while the execution manager watches the VM's registration.
   std::string kovdVmId;
   Pelion::Ref<Ostra::MethodFault> GetFault() const;
   void SetFault(Ostra::MethodFault* value);
   std::atomic<int32_t> abortReason{kAbortNone};
   int32_t priority = 0;
   Pelion::Optional<int32_t> placementType;
   int32_t retryCount = 0;

protected:
   ~CommandAction() override = default;
   // The action's failure path for a fault that escaped a step; by default the run ends with
   // `failure` as its fault.
   virtual void FailRun(Ostra::MethodFault* failure);

private:
   mutable std::mutex faultLock;
   Pelion::Ref<Ostra::MethodFault> fault;
   Csi::UnderWay run;
   Csi::UnderWay::Hold runHold;
};

// The action type's name ("VmFailover", "FtRestartSecondary", ...); "" when unset.
std::string GetPlacementTypeName(const CommandAction& action);
// The dotted name of the fault's type ("tovan.fault.InvalidState"); "" for null.
std::string FaultTypeName(const Ostra::MethodFault* fault);
// The dotted type name of the action's fault; "" without one.
std::string GetFaultTypeName(const CommandAction& action);

} // namespace Csi::Execution
