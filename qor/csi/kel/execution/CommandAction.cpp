// The action base.
#include "qor/csi/kel/execution/CommandAction.h"

#include "gen/tovan/fault/InvalidState.h"
#include "gen/tovan/fault/Timedout.h"
#include "ostra/DataObjectType.h"
#include "ostra/FaultThrow.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/HostExecutionManager.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include <exception>

namespace Csi::Execution {
namespace {

// The fault of the exception being handled: its own for a method fault, else a SystemError
// with its message.
Pelion::Ref<Ostra::MethodFault> FaultOfCurrentException() {
   try {
      // The bare rethrow lets the handlers below sort the exception by type. It needs an exception
      // in handling, so call this only from a catch block; elsewhere it would terminate the
      // process.
      throw;
   } catch (const Ostra::MethodFault::Exception& e) {
      return Pelion::Ref<Ostra::MethodFault>(e.GetFault());
   } catch (const std::exception& e) {
      return Ostra::CreateSystemError(e.what());
   } catch (...) {
      return Ostra::CreateSystemError("an exception of unknown type");
   }
}

// Reports the action as failed with `failure` once its run has ended.
void ReportFailed(CommandAction& action, Ostra::MethodFault* failure) {
   // Fault and reason are set before the manager is told, because it reads them once the action
   // has reported its end.
   action.SetFault(failure);
   action.abortReason = kAbortFailed;
   if (HostExecutionManager* manager = GetExecutionManager()) {
      manager->OnActionCompletion(Pelion::Ref<CommandAction>(&action));
   }
}

} // namespace

// sharesCfgPath starts equal to cfgPath and both are const, so they stay equal. With opId "op1"
// and path "/a.vmx" the run is labelled "action op1 of /a.vmx".
CommandAction::CommandAction(int32_t placementType, const std::string& cfgPath,
                             const std::string& opId)
    : cfgPath(cfgPath), opId(opId), sharesCfgPath(cfgPath), placementType(placementType),
      run("action " + opId + " of " + cfgPath) {}

void CommandAction::BeginRun(uint64_t deadlineUs) {
   // The deadline callback captures this reference by value, so the action stays alive for as long
   // as the callback exists.
   Pelion::Ref<CommandAction> self(this);
   runHold = run.Begin(deadlineUs, [self] {
      Pelion::Ref<Ostra::MethodFault> late(new Tovan::Fault::Timedout());
      ReportFailed(*self, late.Get());
   });
}

bool CommandAction::EndRun() {
   // The answer is the right to report: a caller that gets false must leave the report alone.
   return run.End();
}

bool CommandAction::RunStep(const char* tag, const Pelion::Functor<bool>& step) {
   Pelion::Ref<Ostra::MethodFault> escaped;
   try {
      return step();
   } catch (...) {
      // The reference keeps the fault usable after the handler, when the exception object itself
      // may be gone.
      escaped = FaultOfCurrentException();
   }
   LogAt(kLogError, "[%1] Action %2 for %3 ended by an exception: %4", tag, opId, cfgPath,
         FaultTypeName(escaped.Get()));
   // After its report the run has nothing left to end.
   if (!run.IsUnderWay()) {
      return true;
   }
   try {
      FailRun(escaped.Get());
   } catch (...) {
      Pelion::Ref<Ostra::MethodFault> again = FaultOfCurrentException();
      LogAt(kLogError, "[%1] Failure path of action %2 for %3 ended by an exception: %4", tag, opId,
            cfgPath, FaultTypeName(again.Get()));
      // FailRun is virtual and may throw before or after it ended the run. True here means the run
      // was still open, so the report is made now, with the first fault rather than the one from
      // the failure path. If the default FailRun threw inside its report, the run has already
      // ended and no second report follows.
      if (EndRun()) {
         try {
            ReportFailed(*this, escaped.Get());
         } catch (...) {
            LogAt(kLogError, "[%1] Report of action %2 for %3 failed: %4", tag, opId, cfgPath,
                  FaultTypeName(FaultOfCurrentException().Get()));
         }
      }
   }
   return true;
}

void CommandAction::FailRun(Ostra::MethodFault* failure) {
   if (EndRun()) {
      ReportFailed(*this, failure);
   }
}

bool CommandAction::ResetForLocalRetry(const LocalRetrySettings&, int32_t&) {
   // By default an action offers no local retry, and the delay is left as the caller set it.
   return false;
}

void CommandAction::Abort(int32_t reason) {
   // Only records the reason and the fault: the run is neither ended nor reported here.
   abortReason = reason;
   SetFault(new Tovan::Fault::InvalidState());
}

void CommandAction::Reset() {
   // Clears the outcome only; retryCount and the state of the run stay as they are.
   SetFault(nullptr);
   abortReason = kAbortNone;
}

Pelion::Ref<Ostra::MethodFault> CommandAction::GetFault() const {
   std::lock_guard hold(faultLock);
   // Returns a reference of its own, taken under the lock, so a later SetFault cannot free the
   // fault while the caller uses it.
   return fault;
}

void CommandAction::SetFault(Ostra::MethodFault* value) {
   // Declared before the lock and so destroyed after it: the swap moves the old fault in here, and
   // its release, which may run a destructor, happens with faultLock free.
   Pelion::Ref<Ostra::MethodFault> kept(value);
   std::lock_guard hold(faultLock);
   fault.Swap(kept);
}

std::string GetPlacementTypeName(const CommandAction& action) {
   return action.placementType.IsSet()
              ? Csi::Placement::PlacementTypeName(action.placementType.GetValue())
              : "";
}

std::string FaultTypeName(const Ostra::MethodFault* fault) {
   return fault == nullptr ? std::string() : fault->GetDataType()->GetName();
}

std::string GetFaultTypeName(const CommandAction& action) {
   // The temporary reference lives until the end of the full expression, so the raw pointer stays
   // valid during the call.
   return FaultTypeName(action.GetFault().Get());
}

} // namespace Csi::Execution
