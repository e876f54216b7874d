// One pending-work pass's walk over an operation table: what the states ask to be done, and
// whether another pass should come soon. Lives on the stack of the pass.
#pragma once

#include "qor/csi/kel/policies/vmOperations/VmOpStates.h"

#include <map>
#include <string>

namespace Csi::Policies::VmOperations {

class VmPendingWorkVisitor : public Visitor<PlaceState>, public Visitor<MonitorState> {
public:
   using Placements = std::map<std::string, Csi::PlacementType>;
   using Cancellations = std::multimap<std::string, Csi::PlacementType>;

   // Takes the state's requests over and marks it for the reap.
   void Visit(PlaceState& state) override;
   void Visit(MonitorState& state) override;

   const Placements& GetPlacements() const { return placements; }
   const Cancellations& GetCancellations() const { return cancellations; }
   bool NeedsRecheck() const { return needsRecheck; }

private:
   Placements placements;
   Cancellations cancellations;
   bool needsRecheck = false;
};

} // namespace Csi::Policies::VmOperations
