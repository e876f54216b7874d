// The cluster's calls of the local host agent, over the host proxy and its network system.
#pragma once

namespace Csi {

// Registers the calls with the cluster for the life of the process. True; a start step of the
// connection.
bool RegisterHalHostAgentCalls();

} // namespace Csi
