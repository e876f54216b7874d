// Collects the placements, watches, resets, I/O checks, terminates and reservations that the
// states of an operation table ask for.
#include "qor/csi/kel/policies/vmOperations/VmPendingWorkVisitor.h"

#include "qor/csi/kel/policies/PolicyLogger.h"

namespace Csi::Policies::VmOperations {

// A nonzero value marks a request as cancelled. With requests {A: 0, B: 1}, A becomes the VM's
// placement and B goes to the cancellations. Cancellations sit in a multimap because one VM can
// have several, while placements keep one type per VM, so the last uncancelled request in
// iteration order wins.
void VmPendingWorkVisitor::Visit(PlaceState& state) {
   for (const auto& [type, cancel] : state.GetRequests()) {
      if (cancel != 0) {
         cancellations.emplace(state.vmId, type);
      } else {
         placements[state.vmId] = type;
      }
   }
   state.SetReap();
}

void VmPendingWorkVisitor::Visit(MonitorState&) {
   needsRecheck = true;
}

void VmPendingWorkVisitor::Visit(ResetState& state) {
   const ResetState::Kind kind = state.GetKind();
   const ResetState::ResetProgressType progress = state.GetProgress();
   // These two kinds have their I/O statistics checked before any reset. From kNotStarted they go
   // only into ioStatsChecks; a later walk that finds the state at kResetNeeded takes the second
   // branch, which accepts every kind.
   const bool checksIoFirst =
       kind == ResetState::kGuestHeartbeatFailure || kind == ResetState::kGuestKernelCrash;
   if (progress == ResetState::kNotStarted && checksIoFirst) {
      state.SetIoStatsCheckRequested();
      ioStatsChecks[state.vmId] = kind;
   } else if (progress == ResetState::kNotStarted || progress == ResetState::kResetNeeded) {
      state.SetResetRequested();
      resets[state.vmId] = kind;
   }
}

void VmPendingWorkVisitor::Visit(ImmediateResetState& state) {
   if (state.GetProgress() != ImmediateResetState::kNotStarted) {
      return;
   }
   immediateResets.push_back(state.vmId);
   state.SetRequested();
   needsRecheck = true;
}

void VmPendingWorkVisitor::Visit(MonitorHeartbeatState& state) {
   constexpr char tag[] = "[VmPendingWorkVisitor::Visit(MonitorHeartbeatState)]";
   // Another pass is worth asking for only while timers are running and the state may still lead
   // to a reset.
   if (state.HasRunningTimers() && state.CanStillReset()) {
      LogAt(kLogVerbose, "%1 red heartbeat detected. Need to recheck", tag);
      needsRecheck = true;
   } else {
      LogAt(kLogVerbose, "%1 No need to recheck", tag);
   }
}

void VmPendingWorkVisitor::Visit(MonitorComponentState& state) {
   if (state.NeedsRecheck(false)) {
      needsRecheck = true;
   }
}

void VmPendingWorkVisitor::Visit(TerminateState& state) {
   // A terminate is collected in two steps, first for its reservation and later, once it reads
   // kReadyToTerminate, for the terminate itself. Any other progress is left alone.
   if (state.GetProgress() == TerminateState::kNotStarted) {
      state.SetReservationRequested();
      reservationRequests[state.vmId] = &state;
   } else if (state.GetProgress() == TerminateState::kReadyToTerminate) {
      state.SetTerminateRequested();
      terminations[state.vmId] = &state;
   }
}

} // namespace Csi::Policies::VmOperations
