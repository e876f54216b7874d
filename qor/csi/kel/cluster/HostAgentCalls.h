// What the cluster asks of the local host agent, and the process-wide holder through which the
// host-agent connection registers its implementation.
#pragma once

#include <string>

namespace Csi::Cluster {

// Thread safe; calls go to the host agent and may take long.
class HostAgentCalls {
public:
   // The default gateways of the host's network system (its IP route configuration), each
   // empty when unset. Pelion::Exception, the host agent's faults among them, when they cannot
   // be read.
   virtual void GetDefaultGateways(std::string& ipv4Gateway, std::string& ipv6Gateway) = 0;

protected:
   ~HostAgentCalls() = default;
};

// Null until the host-agent connection registered; it must outlive its registration.
HostAgentCalls* GetHostAgentCalls();
// Returns the one registered before.
HostAgentCalls* SetHostAgentCalls(HostAgentCalls* calls);

} // namespace Csi::Cluster
