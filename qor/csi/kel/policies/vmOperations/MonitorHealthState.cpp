// The health monitors' base answers nothing: only its subclasses live in a table.
#include "qor/csi/kel/policies/vmOperations/MonitorHealthState.h"

#include "pelion/core/Clock.h"

#include <cstdio>

namespace Csi::Policies::VmOperations {

// Events and reports that a health monitor does not override end here in NOT_REACHED, so a
// subclass must implement whichever of them can reach it. Accept offers the visitor this type
// first and climbs to InitialState when that is refused. The clock and the address formatter at
// the bottom are shared by the subclasses.
void MonitorHealthState::Accept(VisitorBase* visitor) {
   if (!Visitable<MonitorHealthState>::AcceptAs(visitor)) {
      InitialState::Accept(visitor);
   }
}

Pelion::Ref<State> MonitorHealthState::OnPlace(const std::string&, Csi::PlacementType) {
   NOT_REACHED();
}

Pelion::Ref<State> MonitorHealthState::OnCancel(const std::string&, Csi::PlacementType) {
   NOT_REACHED();
}

Pelion::Ref<State> MonitorHealthState::OnMonitor(const std::string&, int64_t) {
   NOT_REACHED();
}

Pelion::Ref<State> MonitorHealthState::OnEvaluate(const std::string&) {
   NOT_REACHED();
}

Pelion::Ref<State> MonitorHealthState::OnHeartbeatChange(const std::string&, HeartbeatType,
                                                         HeartbeatValue, bool,
                                                         VmMonitoringConfigProvider*) {
   NOT_REACHED();
}

Pelion::Ref<State> MonitorHealthState::OnComponentStateChange(const std::string&, ComponentType,
                                                              ComponentState, VmcpConfigProvider*) {
   NOT_REACHED();
}

std::string MonitorHealthState::Describe() {
   return "VmOperationState(MonitorHealth)";
}

// Timers and reset times are compared as differences of this clock, so setting the wall clock
// neither expires nor prolongs them.
int64_t MonitorHealthState::NowUs() {
   return static_cast<int64_t>(Pelion::System::GetMonotonicTime());
}

std::string MonitorHealthState::AddressText(const void* object) {
   char text[32];
   snprintf(text, sizeof text, "%p", object);
   return text;
}

void MonitorHealthState::RecordReset() {
   NOT_REACHED();
}

// ResetState::SetComplete calls this after a successful kApdCleared reset, so a monitor handed to
// that kind of reset must override it.
void MonitorHealthState::ClearResetCount() {
   NOT_REACHED();
}

void MonitorHealthState::RecordTerminate() {
   NOT_REACHED();
}

void MonitorHealthState::ClearComponentStates() {
   NOT_REACHED();
}

} // namespace Csi::Policies::VmOperations
