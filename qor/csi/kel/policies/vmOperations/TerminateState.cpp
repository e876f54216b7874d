// A storage monitor's terminate: the reservation before it, its outcome reported to the
// monitor, and the events about it.
#include "qor/csi/kel/policies/vmOperations/TerminateState.h"

#include "gen/tovan/fault/InvalidPowerState.h"
#include "ostra/MethodFault.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/HaEventPoster.h"

namespace Csi::Policies::VmOperations {

namespace {

// The VM is gone or already off: there is nothing left to terminate.
bool IsVmGoneOrOff(const Pelion::Exception* error) {
   // A null `error` makes the cast yield null, so this answers false and the caller may
   // dereference `error` once the answer is true.
   const auto* raised = dynamic_cast<const Ostra::MethodFault::Exception*>(error);
   if (raised == nullptr) {
      return false;
   }
   const Ostra::MethodFault* fault = raised->GetFault();
   return dynamic_cast<const Ostra::Fault::ManagedObjectNotFound*>(fault) != nullptr ||
          dynamic_cast<const Tovan::Fault::InvalidPowerState*>(fault) != nullptr;
}

} // namespace

// `progress` starts at 0 when a reservation must come first and at 2 when none is needed, which
// skips the two reservation steps.
TerminateState::TerminateState(const std::string& vmId, bool needReservation,
                               MonitorComponentState* monitor)
    : InitialState(vmId), monitor(monitor),
      progress(needReservation ? kNotStarted : kReadyToTerminate) {}

// The most derived type is offered first, so a visitor that handles both TerminateState and
// InitialState is called once, with the TerminateState. The qualified call is needed because each
// Visitable base brings its own AcceptAs.
void TerminateState::Accept(VisitorBase* visitor) {
   if (!Visitable<TerminateState>::AcceptAs(visitor)) {
      InitialState::Accept(visitor);
   }
}

// This and the next two overrides, with the heartbeat one, replace what InitialState would do. Its
// versions return a PlaceState, a MonitorState or a heartbeat monitor, which would drop the
// terminate together with `monitor`.
Pelion::Ref<State> TerminateState::OnPlace(const std::string&, Csi::PlacementType) {
   NOT_REACHED();
}

Pelion::Ref<State> TerminateState::OnCancel(const std::string&, Csi::PlacementType) {
   NOT_REACHED();
}

Pelion::Ref<State> TerminateState::OnMonitor(const std::string&, int64_t) {
   NOT_REACHED();
}

Pelion::Ref<State> TerminateState::OnHeartbeatChange(const std::string&, HeartbeatType,
                                                     HeartbeatValue, bool,
                                                     VmMonitoringConfigProvider*) {
   NOT_REACHED();
}

Pelion::Ref<State> TerminateState::OnEvaluate(const std::string& id) {
   // The range test relies on the numeric order of TerminateProgressType: 1, 2 and 3 mean work is
   // under way, so the state stays. With 0 or 4 the monitor decides what follows, and a finished
   // attempt gets back to monitoring this way.
   if (progress >= kReservationRequested && progress <= kTerminateRequested) {
      return this;
   }
   return monitor->OnEvaluate(id);
}

Pelion::Ref<State> TerminateState::OnComponentStateChange(const std::string& id, ComponentType type,
                                                          ComponentState state,
                                                          VmcpConfigProvider* provider) {
   // The monitor hears of the change whatever the progress, so that its component states stay
   // current even when `next` is dropped below.
   Pelion::Ref<State> next = monitor->OnComponentStateChange(id, type, state, provider);
   // Storage that is no longer timed out while the reservation is awaited: no terminate.
   if (progress == kReservationRequested && !monitor->IsApdTimedOut()) {
      return next;
   }
   return this;
}

void TerminateState::SetReservationGranted(const TerminateState* requesting) {
   // Only the addresses are compared and `requesting` is not dereferenced. An answer meant for an
   // earlier terminate of the same VM thus leaves this one unchanged.
   if (requesting == this) {
      progress = kReadyToTerminate;
   }
}

void TerminateState::SetReservationRequestFailed(const TerminateState* requesting,
                                                 bool invalidRequest) {
   if (requesting != this) {
      return;
   }
   constexpr char tag[] = "[TerminateState::SetReservationRequestFailed]";
   progress = kCompleted;
   result = false;
   if (invalidRequest) {
      // The attempt is recorded before the count is read for the log line below.
      monitor->RecordTerminate();
      LogAt(kLogVerbose,
            "%1 Terminate not issued for VM %2 with invalid reservation request. Retrying "
            "terminate (attempt# %3)",
            tag, vmId, monitor->GetTerminateCount());
   } else {
      // The flag is tested before it is set, so three refusals in a row for lack of resources post
      // one event. SetComplete clears the flag, and a later shortage is then reported again.
      if (!monitor->IsNoResourcesReported()) {
         PostVmHaEvent(vmId, "com.zembla.brl.HA.VmcpNotTerminateVmWithInaccessibleDatastore",
                       "warning", "reason", std::string("notEnoughResources"));
      }
      monitor->SetNoResourcesReported();
      LogAt(kLogVerbose,
            "%1 Terminate not issued for VM %2 with no available resource for reservation. "
            "Retrying terminate without increasing terminate count.",
            tag, vmId);
   }
   // Both kinds of failure end here, since the retry depends on the monitor's timers running
   // again.
   monitor->RestartTimers();
}

void TerminateState::SetComplete(bool success, const TerminateState* requesting,
                                 const Pelion::Exception* error) {
   if (requesting != this) {
      return;
   }
   constexpr char tag[] = "[TerminateState::SetComplete]";
   // This test has to come before RecordTerminate below: the event is posted only while no attempt
   // has been counted, so retries after a recorded attempt do not repeat it.
   if (monitor->GetTerminateCount() == 0) {
      PostVmHaEvent(vmId, "com.zembla.brl.HA.VmcpTerminatingVm", "warning");
   }
   progress = kCompleted;
   result = success;
   monitor->RecordTerminate();
   monitor->ClearNoResourcesReported();
   if (!success && IsVmGoneOrOff(error)) {
      LogAt(kLogInfo, "%1 Terminate for VM %2 failed with %3. Stop component monitoring", tag, vmId,
            *error);
      // With the VM gone or off a retry has no purpose, so the component states are cleared and
      // the early return skips RestartTimers.
      monitor->ClearComponentStates();
      return;
   }
   if (!success) {
      LogAt(kLogVerbose, "%1 Terminate failed for VM %2. Retrying terminate (attempt# %3)", tag,
            vmId, monitor->GetTerminateCount());
   }
   // Reached after a success as well as after a failure that may be retried; only the case of a VM
   // gone or off leaves earlier.
   monitor->RestartTimers();
}

// Progress is printed as its number, so `progress=3` is kTerminateRequested.
std::string TerminateState::Describe() {
   return "VmOperationState(Terminate, " + vmId + ", reap=" + (IsReap() ? "true" : "false") +
          ", compState=" + monitor->Describe() + ", progress=" + std::to_string(progress) +
          ", result=" + (result ? "1" : "0") + ")";
}

} // namespace Csi::Policies::VmOperations
