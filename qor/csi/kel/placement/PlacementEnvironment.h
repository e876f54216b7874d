// The placement and reservation managers' reach into the rest of the agent: the service
// object, the cluster manager, the local host agent and the local storage-failure policy.
#pragma once

#include "gen/tovan/host/DatastoreSystem/VmFileAccessibilityResult.h"
#include "ostra/Array.h"
#include "qor/csi/kel/placement/PlacementManagerImpl.h"
#include "qor/csi/kel/placement/VmcpVmReservationManagerImpl.h"

#include <string>
#include <vector>

namespace Csi::Placement {

// Fills notifyFailoverState (a state dump of that reason), isKessaEnabled (the cluster
// manager's; false without one) and checkVmFileAccessibility (the local host agent's
// datastore system; throws Pelion::Exception while there is none).
void SetPlacementAgentCallbacks(PlacementManagerEnvironment& environment);
// Fills deliverLocally (the local storage-failure policy) and sendToSlave (SendFrameToSlave).
void SetReservationAgentCallbacks(Csi::Vmcp::ReservationEnvironment& environment);

// The host agent's answers as the local engine reads them: an error becomes its fault's
// dotted type name. Null: no answers.
std::vector<LocalEngineFileAccess> ReadVmFileAccessAnswers(
    const Ostra::DataArray<Tovan::Host::DatastoreSystem::VmFileAccessibilityResult>* answers);
// Sends a whole message frame (header included) on the connection of the master's slave
// `host`; false when it is not one. Throws what the send throws, and Pelion::Exception for a
// frame without a whole header.
bool SendFrameToSlave(const std::string& host, const std::string& frame);

} // namespace Csi::Placement
