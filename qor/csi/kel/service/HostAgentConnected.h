// Whether the agent's connection to the local host agent is up: a slot that the host-agent
// connection fills, read by the SOAP layer before it queues a call.
#pragma once

#include <functional>

namespace Csi {

// Installs the query (an empty one removes it). Thread safe.
void SetHostAgentConnectedQuery(std::function<bool()> query);
// The installed query's answer; false while none is installed, since without a connection
// object there is no connection.
bool IsHostAgentConnected();

} // namespace Csi
