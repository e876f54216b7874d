// One pending-work pass's walk over an operation table: what the states ask to be done, and
// whether another pass should come soon. Lives on the stack of the pass; each state it collects
// moves on to "requested", so a second walk does not collect it again.
#pragma once

#include "qor/csi/kel/policies/vmOperations/ImmediateResetState.h"
#include "qor/csi/kel/policies/vmOperations/MonitorComponentState.h"
#include "qor/csi/kel/policies/vmOperations/MonitorHeartbeatState.h"
#include "qor/csi/kel/policies/vmOperations/ResetState.h"
#include "qor/csi/kel/policies/vmOperations/TerminateState.h"
#include "qor/csi/kel/policies/vmOperations/VmOpStates.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Csi::Policies::VmOperations {

class VmPendingWorkVisitor : public Visitor<PlaceState>,
                             public Visitor<MonitorState>,
                             public Visitor<ResetState>,
                             public Visitor<MonitorHeartbeatState>,
                             public Visitor<MonitorComponentState>,
                             public Visitor<ImmediateResetState>,
                             public Visitor<TerminateState> {
public:
   using Placements = std::map<std::string, Csi::PlacementType>;
   using Cancellations = std::multimap<std::string, Csi::PlacementType>;
   // VM → reset kind.
   using Resets = std::map<std::string, int32_t>;
   using Terminations = std::map<std::string, Pelion::Ref<TerminateState>>;

   // Takes the state's requests over and marks it for the reap.
   void Visit(PlaceState& state) override;
   void Visit(MonitorState& state) override;
   void Visit(ResetState& state) override;
   void Visit(ImmediateResetState& state) override;
   void Visit(MonitorHeartbeatState& state) override;
   void Visit(MonitorComponentState& state) override;
   void Visit(TerminateState& state) override;

   const Placements& GetPlacements() const { return placements; }
   const Cancellations& GetCancellations() const { return cancellations; }
   const Resets& GetResets() const { return resets; }
   // In walk order.
   const std::vector<std::string>& GetImmediateResets() const { return immediateResets; }
   const Resets& GetIoStatsChecks() const { return ioStatsChecks; }
   const Terminations& GetTerminations() const { return terminations; }
   const Terminations& GetReservationRequests() const { return reservationRequests; }
   bool NeedsRecheck() const { return needsRecheck; }

private:
   Placements placements;
   Cancellations cancellations;
   Resets resets;
   std::vector<std::string> immediateResets;
   Resets ioStatsChecks;
   Terminations terminations;
   Terminations reservationRequests;
   bool needsRecheck = false;
};

} // namespace Csi::Policies::VmOperations
