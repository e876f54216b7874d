// How the start sequence connects the agent to the local host agent.
#pragma once

#include <functional>

namespace Csi {

// Connects to the local host agent and starts following it; false when it cannot be reached
// (the connector logs why).
using HostAgentConnector = std::function<bool()>;

// Installs the connector the start sequence calls (the inventory's, once it exists; an empty
// one puts back the port check below) and returns the one installed before. Thread safe.
HostAgentConnector SetHostAgentConnector(HostAgentConnector connector);

// Runs the installed connector.
bool ConnectToHostAgent();

// The connector until the inventory installs its own: a TCP connection to the host agent's
// HTTPS port, "localhost":443, closed again at once. It shows only that something listens
// there, not that the host agent answers.
bool CheckHostAgentPort();

} // namespace Csi
