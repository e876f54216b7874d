// Resets (with a screenshot first, or immediate) and terminates of VMs through the host agent,
// their events, and their outcomes handed back to the VM's state.
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/fault/CannotAccessVmComponent.h"
#include "gen/tovan/fault/InvalidOperationOnSecondaryVm.h"
#include "ostra/MethodFault.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/HaEventPoster.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationCompletionVisitors.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"
#include "qor/csi/kel/policies/vmOperations/VmResetEvents.h"

#include <functional>

namespace Csi::Policies::VmOperations {

namespace {

constexpr char kUnknownResetError[] = "(no error given)";
// Multiplies the rescan interval after an immediate reset: an interval of 3 gives a delay of 60,
// in the same unit.
constexpr int64_t kImmediateResetRescanFactor = 20;

// Text for the reason field of the being-reset event. Kinds without a case of their own,
// kAppHeartbeatFailure among them, get the application heartbeat text.
const char* ResetReasonText(int32_t reason) {
   switch (reason) {
   case ResetState::kGuestHeartbeatFailure:
      return "tpxtoolsHeartbeatFailure";
   case ResetState::kGuestKernelCrash:
      return "guestOsCrashFailure";
   case ResetState::kApdCleared:
      return "vmcpResetApdCleared";
   default:
      return "appHeartbeatFailure";
   }
}

// An error that carries no API fault (a full operation queue, a refusing scheduler) answers
// null and is handled like any other failure.
const Ostra::MethodFault* ResetFaultOf(const Pelion::Exception* error) {
   // A dynamic_cast of a null pointer yields null, so a callback that brings no error at all takes
   // the same path as one without a fault.
   const auto* raised = dynamic_cast<const Ostra::MethodFault::Exception*>(error);
   return raised == nullptr ? nullptr : raised->GetFault();
}

// Matches the fault type and anything derived from it, and answers false for a null fault.
template <typename Fault> bool ResetFaultIs(const Ostra::MethodFault* fault) {
   return dynamic_cast<const Fault*>(fault) != nullptr;
}

// Throws instead of returning null, so a missing inventory or provider lands in the same catch
// block as a call that could not be issued. Call it only inside such a try block.
Csi::Inventory::InventoryOperationProvider& HostAgentOperations() {
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   Csi::Inventory::InventoryOperationProvider* provider =
       inventory != nullptr ? inventory->GetOperationProvider() : nullptr;
   if (provider == nullptr) {
      throw Pelion::Exception("Host-agent operations are not available");
   }
   return *provider;
}

} // namespace

// One reset of one VM: screenshot, then reset, then event and completion. The callbacks given to
// the host agent each hold a reference to the operation, which keeps it alive after the function
// that started it has returned. The completion's bool means "finished with, do not retry", which
// is not the same as "the VM was reset".
class VmOperationsManager::VmResetOperation : public Pelion::ObjectImpl {
public:
   using Completion = std::function<void(const std::string&, bool, const Pelion::Exception*)>;

   VmResetOperation(const std::string& vmId, int32_t reason, Completion completion)
       : vmId(vmId), reason(reason), completion(std::move(completion)) {}

   virtual void Start() { CreateScreenshot(); }

   void CreateScreenshot() {
      Pelion::Ref<VmResetOperation> self(this);
      try {
         HostAgentOperations().VmCreateScreenshot(
             vmId,
             [self](const Pelion::Ref<Ostra::Any>& result) { self->ScreenshotResult(result); },
             [self](Pelion::Exception* error) { self->ScreenshotError(error); });
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError,
               "%1 Failed to issue CreateScreenshotAsync operation for %2: %3, aborting reset",
               "[VmOperationsManager::VmResetOperation::CreateScreenshot]", vmId, e);
         // A screenshot that could not even be issued ends the whole operation as a failed reset.
         // This differs from ScreenshotError, where the call was issued but failed and the reset
         // still goes ahead.
         ResetErrorCallback(&e);
      }
   }

   void ResetVm() {
      Pelion::Ref<VmResetOperation> self(this);
      try {
         // ResetResultCallback is virtual, so an immediate reset reports success in its own way
         // while both kinds share this call and the error handling.
         HostAgentOperations().VmReset(
             vmId, [self](const Pelion::Ref<Ostra::Any>&) { self->ResetResultCallback(); },
             [self](Pelion::Exception* error) { self->ResetErrorCallback(error); });
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1Failed to issue ResetAsync operation for %2: %3",
               "[VmOperationsManager::VmResetOperation::ResetVm]", vmId, e);
         ResetErrorCallback(&e);
      }
   }

   virtual void ResetResultCallback() {
      LogAt(kLogInfo, "%1 VM %2 has been reset",
            "[VmOperationsManager::VmResetOperation::ResetResultCallback]", vmId);
      // The path is still empty if the screenshot failed or brought no usable result, and the
      // event is then posted without one.
      PostVmBeingResetEvent(vmId, ResetReasonText(reason), screenshotPath);
      completion(vmId, true, nullptr);
   }

   // Sorts failures into those that end the attempt (done is true) and those reported as failed
   // (done is false). It runs either from the host agent's callback or directly from a catch
   // block, so it can be called before Start has returned.
   void ResetErrorCallback(const Pelion::Exception* error) {
      constexpr char tag[] = "[VmOperationsManager::VmResetOperation::ResetErrorCallback]";
      const Ostra::MethodFault* fault = ResetFaultOf(error);
      const std::string text = error != nullptr ? std::string(error->what()) : kUnknownResetError;
      // Neither a secondary VM nor one that no longer exists can be reset by trying again, so the
      // operation counts as done although nothing was reset. No event is posted for these.
      if (ResetFaultIs<Tovan::Fault::InvalidOperationOnSecondaryVm>(fault) ||
          ResetFaultIs<Ostra::Fault::ManagedObjectNotFound>(fault)) {
         LogAt(kLogWarning, "%1 Reset operation for VM %2 failed with %3. Stopped retrying!", tag,
               vmId, text);
         completion(vmId, true, nullptr);
      } else if (ResetFaultIs<Tovan::Fault::CannotAccessVmComponent>(fault)) {
         LogAt(kLogWarning,
               "%1 VM has component failure. Reset operation cannot be performed on VM %2", tag,
               vmId);
         // Also reported as done without a reset, but here a warning event tells the user that the
         // VM's storage kept it from happening.
         completion(vmId, true, nullptr);
         PostVmHaEvent(vmId, "com.zembla.brl.HA.CannotResetVmWithInaccessibleDatastore", "warning");
      } else {
         LogAt(kLogWarning, "%1 Error while resetting VM %2: %3", tag, vmId, text);
         PostVmResetFailedEvent(vmId);
         // The error may be the exception of a catch block further up the stack, so the pointer is
         // good only during this call. A completion that needs the error later has to copy what it
         // wants.
         completion(vmId, false, error);
      }
   }

protected:
   ~VmResetOperation() override = default;

   const std::string vmId;
   // Set at most once, before ResetVm is issued, and read when the reset succeeds.
   std::string screenshotPath;
   const int32_t reason;
   const Completion completion;

private:
   void ScreenshotResult(const Pelion::Ref<Ostra::Any>& result) {
      constexpr char tag[] = "[VmOperationsManager::VmResetOperation::ScreenshotResultCallback]";
      // The queue hands over the finished task's info; the path is the task's result.
      const auto* info = dynamic_cast<const Tovan::TaskInfo*>(result.Get());
      // Each cast may fail: a null result, a result that is not a task info, or a task without a
      // string result all end with a null path. For example, a TaskInfo whose result is unset
      // gives a valid info but a null path, and the reset goes on without a screenshot.
      const auto* path = info != nullptr
                             ? dynamic_cast<const Ostra::Primitive<std::string>*>(info->GetResult())
                             : nullptr;
      if (path == nullptr) {
         LogAt(kLogWarning, "%1 Got a null screenshot result for %2", tag, vmId);
      } else {
         screenshotPath = path->GetValue();
         LogAt(kLogVerbose, "%1 The screenshot path returned is %2", tag, screenshotPath);
      }
      ResetVm();
   }

   void ScreenshotError(const Pelion::Exception* error) {
      LogAt(kLogWarning, "%1 Error while getting screenshot for VM %2: %3",
            "[VmOperationsManager::VmResetOperation::ScreenshotErrorCallback]", vmId,
            error != nullptr ? std::string(error->what()) : kUnknownResetError);
      // The screenshot is optional, so its failure is logged and the reset follows as it does
      // after a success.
      ResetVm();
   }
};

// Skips the screenshot and goes straight to the reset. Failures are handled by the base class, so
// the same faults count as done here too.
class VmOperationsManager::VmImmediateResetOperation : public VmResetOperation {
public:
   using VmResetOperation::VmResetOperation;

   void Start() override { ResetVm(); }

   void ResetResultCallback() override {
      LogAt(kLogInfo, "%1 VM %2 has been reset",
            "[VmOperationsManager::VmImmediateResetOperation::ResetResultCallback]", vmId);
      // The reason text is fixed, so the kind passed to the constructor does not show in the
      // event. The empty path selects the event without a screenshot.
      PostVmBeingResetEvent(vmId, "appImmediateResetRequest", "");
      completion(vmId, true, nullptr);
   }

protected:
   ~VmImmediateResetOperation() override = default;
};

// One terminate of one VM. It carries the state that asked for it through to the completion, so
// the outcome can be matched to that request even if the VM's entry in the table has changed
// meanwhile.
class VmOperationsManager::VmTerminateOperation : public Pelion::ObjectImpl {
public:
   using Completion = std::function<void(const std::string&, const Pelion::Ref<TerminateState>&,
                                         bool, const Pelion::Exception*)>;

   VmTerminateOperation(const std::string& vmId, const Pelion::Ref<TerminateState>& state,
                        Completion completion)
       : vmId(vmId), state(state), completion(std::move(completion)) {}

   virtual void Start() { TerminateVm(); }

   void TerminateVm() {
      Pelion::Ref<VmTerminateOperation> self(this);
      try {
         HostAgentOperations().TerminateAsync(
             vmId,
             [self](const Pelion::Ref<Ostra::Any>&) {
                self->completion(self->vmId, self->state, true, nullptr);
             },
             [self](Pelion::Exception* error) { self->TerminateErrorCallback(error); });
      } catch (const Pelion::Exception& e) {
         LogAt(kLogError, "%1Failed to issue TerminateAsync operation for %2: %3",
               "[VmOperationsManager::VmTerminateOperation::TerminateVm]", vmId, e);
         TerminateErrorCallback(&e);
      }
   }

protected:
   ~VmTerminateOperation() override = default;

private:
   // Unlike a reset, a terminate does not look at the kind of fault: every error is reported as
   // not done, and no event is posted from here.
   void TerminateErrorCallback(const Pelion::Exception* error) {
      LogAt(kLogWarning, "%1 Error while terminating VM %2: %3",
            "[VmOperationsManager::VmTerminateOperation::TerminateErrorCallback]", vmId,
            error != nullptr ? std::string(error->what()) : kUnknownResetError);
      completion(vmId, state, false, error);
   }

   const std::string vmId;
   const Pelion::Ref<TerminateState> state;
   const Completion completion;
};

// Call this without holding the manager's lock. If an operation cannot be issued, its completion
// runs inside Start and ReportReset takes the lock. The local reference to the operation goes at
// the end of each round; from then on the pending callbacks keep it alive, and the completion in
// turn keeps the manager alive.
void VmOperationsManager::PerformResets(const Resets& vms) {
   if (vms.empty()) {
      return;
   }
   LogAt(kLogInfo, "%1 Resetting a list of %2 VMs.", "[VmOperationsManager::PerformResets]",
         vms.size());
   Pelion::Ref<VmOperationsManager> self(this);
   for (const auto& [vmId, reason] : vms) {
      Pelion::Ref<VmResetOperation> operation(new VmResetOperation(
          vmId, reason, [self](const std::string& id, bool done, const Pelion::Exception* error) {
             self->ReportReset(id, done, error);
          }));
      operation->Start();
   }
}

void VmOperationsManager::PerformImmediateResets(const std::vector<std::string>& vms) {
   if (vms.empty()) {
      return;
   }
   LogAt(kLogInfo, "%1 Immediately resetting a list of %2 VMs.",
         "[VmOperationsManager::PerformImmediateResets]", vms.size());
   Pelion::Ref<VmOperationsManager> self(this);
   for (const std::string& vmId : vms) {
      // The kind only satisfies the shared constructor; VmImmediateResetOperation posts its own
      // reason text.
      Pelion::Ref<VmResetOperation> operation(new VmImmediateResetOperation(
          vmId, ResetState::kAppHeartbeatFailure,
          [self](const std::string& id, bool done, const Pelion::Exception*) {
             // The error is not passed on, since the state is told only whether the immediate
             // reset is done. The error callback has logged it by then.
             self->ReportImmediateReset(id, done);
          }));
      operation->Start();
   }
}

void VmOperationsManager::PerformTerminations(const Terminations& vms) {
   if (vms.empty()) {
      return;
   }
   LogAt(kLogInfo, "%1 Terminating a list of %2 VMs.", "[VmOperationsManager::PerformTerminations]",
         vms.size());
   Pelion::Ref<VmOperationsManager> self(this);
   // Iterates over the states as well as the VM ids, because each operation has to hand its own
   // state back to ReportTerminate.
   for (const auto& [vmId, state] : vms) {
      Pelion::Ref<VmTerminateOperation> operation(new VmTerminateOperation(
          vmId, state,
          [self](const std::string& id, const Pelion::Ref<TerminateState>& requesting, bool done,
                 const Pelion::Exception* error) {
             self->ReportTerminate(id, requesting, done, error);
          }));
      operation->Start();
   }
}

// The caller holds the lock, which guards the table during the lookup and the visit. If the VM no
// longer has a state, the outcome is dropped. The lookup goes by VM id alone, so the state found
// need not be the one that started the operation.
void VmOperationsManager::DeliverLocked(const std::string& vmId, VisitorBase& visitor) {
   if (State* state = vmOpTable->Find(vmId)) {
      state->Accept(&visitor);
   }
}

void VmOperationsManager::ReportReset(const std::string& vmId, bool done,
                                      const Pelion::Exception* error) {
   {
      // The inner block limits the lock to the delivery; it is released before the rescan is
      // requested.
      QorLocker hold(*lock);
      VmResetCompletionVisitor visitor(vmId, done, error);
      DeliverLocked(vmId, visitor);
   }
   RequestRescan(rescanInterval);
}

void VmOperationsManager::ReportImmediateReset(const std::string& vmId, bool done) {
   {
      QorLocker hold(*lock);
      VmImmediateResetCompletionVisitor visitor(vmId, done);
      DeliverLocked(vmId, visitor);
   }
   // Waits 20 intervals where the other outcomes wait one, so the rescan asked for here comes much
   // later than after an ordinary reset.
   RequestRescan(kImmediateResetRescanFactor * rescanInterval);
}

void VmOperationsManager::ReportTerminate(const std::string& vmId,
                                          const Pelion::Ref<TerminateState>& state, bool done,
                                          const Pelion::Exception* error) {
   {
      QorLocker hold(*lock);
      // The visitor gets the requesting state as well as the id, since the table may by now hold
      // another state for this VM. The reference parameter keeps that state alive during the
      // visit.
      VmTerminateCompletionVisitor visitor(vmId, state.Get(), done, error);
      DeliverLocked(vmId, visitor);
   }
   RequestRescan(rescanInterval);
}

} // namespace Csi::Policies::VmOperations
