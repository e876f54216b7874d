// Outcomes of resets, I/O checks, terminates and reservations delivered to the VM's state.
#include "qor/csi/kel/policies/vmOperations/VmOperationCompletionVisitors.h"

#include "qor/csi/kel/policies/ReservationResults.h"

namespace Csi::Policies::VmOperations {

// Once the progress has left kResetRequested, a repeated outcome no longer matches and changes
// nothing.
void VmResetCompletionVisitor::Visit(ResetState& state) {
   if (state.vmId == vmId && state.GetProgress() == ResetState::kResetRequested) {
      state.SetComplete(success, error);
   }
}

void VmCheckIoStatsCompletionVisitor::Visit(ResetState& state) {
   if (state.vmId != vmId || state.GetProgress() != ResetState::kIoStatsCheckRequested) {
      return;
   }
   // Seen I/O ends the reset as not done, with no error to report. Without I/O the state moves on
   // to needing the reset itself.
   if (ioSeen) {
      state.SetComplete(false, nullptr);
   } else {
      state.SetResetNeeded();
   }
}

void VmImmediateResetCompletionVisitor::Visit(ImmediateResetState& state) {
   if (state.vmId == vmId && state.GetProgress() == ImmediateResetState::kRequested) {
      state.SetComplete(success);
   }
}

// VM and progress are matched here; the requesting state is passed through to SetComplete.
void VmTerminateCompletionVisitor::Visit(TerminateState& state) {
   if (state.vmId == vmId && state.GetProgress() == TerminateState::kTerminateRequested) {
      state.SetComplete(success, requesting, error);
   }
}

void RequestVmReservationCompletionVisitor::Visit(TerminateState& state) {
   if (state.vmId != vmId || state.GetProgress() != TerminateState::kReservationRequested) {
      return;
   }
   // An answer of unknown resources counts as granted only when the VM's APD response is
   // aggressive. The monitor is asked in that case alone, because kReserved settles the test
   // first.
   const bool granted = code == Csi::VmReservationResult::kReserved ||
                        (code == Csi::VmReservationResult::kUnknownResources &&
                         state.GetMonitor().IsApdResponseAggressive(vmId));
   if (granted) {
      state.SetReservationGranted(requesting);
   } else {
      // The flag separates an outright kFailed from other refusals: unknown resources without the
      // aggressive response passes false.
      state.SetReservationRequestFailed(requesting, code == Csi::VmReservationResult::kFailed);
   }
}

} // namespace Csi::Policies::VmOperations
