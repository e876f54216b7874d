// A monitor's reset: its progress, its outcome reported to the monitor, and the events it
// passes on while it runs.
#include "qor/csi/kel/policies/vmOperations/ResetState.h"

#include "gen/tovan/fault/InvalidPowerState.h"
#include "gen/tovan/fault/TaskInProgress.h"
#include "ostra/MethodFault.h"
#include "qor/csi/kel/policies/PolicyLogger.h"

namespace Csi::Policies::VmOperations {

// A reset moves through its progress values while the monitor that asked for it is kept alive by a
// reference. Health events go on to that monitor during the reset, so its picture is current when
// control returns to it. SetComplete reports the outcome as counted resets and restarted timers,
// and the next OnEvaluate outside the busy steps lets the monitor choose the state that follows.
bool IsExpectedResetFault(const Pelion::Exception* error) {
   const auto* raised = dynamic_cast<const Ostra::MethodFault::Exception*>(error);
   if (raised == nullptr) {
      return false;
   }
   const Ostra::MethodFault* fault = raised->GetFault();
   return dynamic_cast<const Tovan::Fault::TaskInProgress*>(fault) != nullptr ||
          dynamic_cast<const Tovan::Fault::InvalidPowerState*>(fault) != nullptr;
}

ResetState::ResetState(const std::string& vmId, Kind kind, MonitorHealthState* monitor)
    : InitialState(vmId), monitor(monitor), kind(kind) {}

void ResetState::Accept(VisitorBase* visitor) {
   if (!Visitable<ResetState>::AcceptAs(visitor)) {
      InitialState::Accept(visitor);
   }
}

Pelion::Ref<State> ResetState::OnPlace(const std::string&, Csi::PlacementType) {
   NOT_REACHED();
}

Pelion::Ref<State> ResetState::OnCancel(const std::string&, Csi::PlacementType) {
   NOT_REACHED();
}

Pelion::Ref<State> ResetState::OnMonitor(const std::string&, int64_t) {
   NOT_REACHED();
}

Pelion::Ref<State> ResetState::OnEvaluate(const std::string& id) {
   // The range test depends on the numeric order of ResetProgressType. Before the first step and
   // after kDone the monitor decides anew, so a reset not yet started is dropped if its cause has
   // gone.
   if (progress >= kIoStatsCheckRequested && progress <= kResetSucceeded) {
      return this;
   }
   return monitor->OnEvaluate(id);
}

Pelion::Ref<State> ResetState::OnHeartbeatChange(const std::string& id, HeartbeatType type,
                                                 HeartbeatValue value, bool guestKernelCrashed,
                                                 VmMonitoringConfigProvider* provider) {
   // A reset that worked holds the VM until its heartbeat is no longer red.
   if (progress == kResetSucceeded && value != kRed) {
      progress = kDone;
   }
   // The state the monitor returns is ignored: reports update its records but cannot end the
   // reset.
   monitor->OnHeartbeatChange(id, type, value, guestKernelCrashed, provider);
   return this;
}

Pelion::Ref<State> ResetState::OnComponentStateChange(const std::string& id, ComponentType type,
                                                      ComponentState state,
                                                      VmcpConfigProvider* provider) {
   monitor->OnComponentStateChange(id, type, state, provider);
   return this;
}

void ResetState::SetComplete(bool success, const Pelion::Exception* error) {
   result = success;
   if (kind == kApdCleared) {
      progress = kDone;
      if (success) {
         monitor->ClearResetCount();
      } else {
         // A null error is not an expected fault, so a failure without one is counted too.
         if (!IsExpectedResetFault(error)) {
            monitor->RecordReset();
         }
         // A failure always leaves a reset counted, so that the monitor retries it.
         if (monitor->GetResetCount() == 0) {
            monitor->RecordReset();
         }
      }
   } else {
      // Only a successful reset uses up one of the allowed resets here. A failed one goes straight
      // to kDone, so the next evaluation returns to the monitor, which may ask again once a timer
      // expires.
      if (success) {
         progress = kResetSucceeded;
         // Counted before the log line, so that a success is logged with its own number.
         monitor->RecordReset();
      } else {
         progress = kDone;
      }
      LogAt(kLogInfo, "%1 Reset no %2 %3 for VM %4", "[ResetState::SetComplete]",
            monitor->GetResetCount(), success ? "succeeded" : "failed", vmId);
   }
   // A crash reset was not started by a timer, so the timers keep their start.
   if (kind != kGuestKernelCrash) {
      monitor->RestartTimers();
   }
}

std::string ResetState::Describe() {
   return "VmOperationState(Reset, " + vmId + ", reap=" + (IsReap() ? "true" : "false") +
          ", healthState=" + monitor->Describe() + ", progress=" + std::to_string(progress) +
          ", result=" + (result ? "1" : "0") + ")";
}

} // namespace Csi::Policies::VmOperations
