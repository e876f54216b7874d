// The application's reset request: asked for, retried without limit, done or cancelled.
#include "qor/csi/kel/policies/vmOperations/ImmediateResetState.h"

namespace Csi::Policies::VmOperations {

namespace {

// Keeps an application's reset request alive until it succeeds or is cancelled. The progress runs
// from not started to requested to completed; SetComplete sends a failure back to the start, and
// OnEvaluate leaves the state after a success. Both ways out, success and cancel, hand over a new
// InitialState already marked for reaping. Heartbeat changes leave the state as it is.
Pelion::Ref<State> ReapedIdleAfterImmediateReset(const std::string& vmId) {
   Pelion::Ref<State> idle(new InitialState(vmId));
   idle->SetReap();
   return idle;
}

} // namespace

ImmediateResetState::ImmediateResetState(const std::string& vmId) : InitialState(vmId) {}

void ImmediateResetState::Accept(VisitorBase* visitor) {
   if (!Visitable<ImmediateResetState>::AcceptAs(visitor)) {
      InitialState::Accept(visitor);
   }
}

Pelion::Ref<State> ImmediateResetState::OnPlace(const std::string&, Csi::PlacementType) {
   NOT_REACHED();
}

Pelion::Ref<State> ImmediateResetState::OnCancel(const std::string& id, Csi::PlacementType) {
   progress = kCompleted;
   return ReapedIdleAfterImmediateReset(id);
}

Pelion::Ref<State> ImmediateResetState::OnMonitor(const std::string&, int64_t) {
   NOT_REACHED();
}

Pelion::Ref<State> ImmediateResetState::OnEvaluate(const std::string& id) {
   // Relies on the enumerators' order: not started (0) and requested (1) are both below completed
   // (2) and keep the state in place.
   if (progress < kCompleted) {
      return this;
   }
   if (result) {
      return ReapedIdleAfterImmediateReset(id);
   }
   progress = kNotStarted;
   return this;
}

Pelion::Ref<State> ImmediateResetState::OnHeartbeatChange(const std::string&, HeartbeatType,
                                                          HeartbeatValue, bool,
                                                          VmMonitoringConfigProvider*) {
   return this;
}

void ImmediateResetState::SetComplete(bool success) {
   result = success;
   // A failure skips kCompleted, so the next OnEvaluate keeps this state, ready to be requested
   // again.
   progress = success ? kCompleted : kNotStarted;
}

std::string ImmediateResetState::Describe() {
   return "VmOperationState(Immediate Reset, " + vmId + ", reap=" + (IsReap() ? "true" : "false") +
          ", progress=" + std::to_string(progress) + ", result=" + (result ? "1" : "0") + ")";
}

} // namespace Csi::Policies::VmOperations
