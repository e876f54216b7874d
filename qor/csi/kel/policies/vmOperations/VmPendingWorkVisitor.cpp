// Collects the placement requests and running watches of an operation table.
#include "qor/csi/kel/policies/vmOperations/VmPendingWorkVisitor.h"

namespace Csi::Policies::VmOperations {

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

} // namespace Csi::Policies::VmOperations
