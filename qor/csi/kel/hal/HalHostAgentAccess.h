// The service object's access to the local host agent, over the agent's own connection.
#pragma once

namespace Csi {

// Registers the connection's host-agent access and its connected state with the service (for
// the life of the process). True; a start step of the connection.
bool RegisterHalHostAgentAccess();

} // namespace Csi
