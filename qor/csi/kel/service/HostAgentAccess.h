// What the service object needs of the agent's connection to the local host agent: its port,
// a login check and a reconnect. Owned here, registered by the host-agent connection.
#pragma once

#include <cstdint>
#include <string>

namespace Csi {

// Thread safe.
class HostAgentAccess {
public:
   // The host agent's HTTPS port of the agent's own connection.
   virtual int32_t GetConnectionPort() = 0;
   // Checks the user at the host agent on `port`; false when the host agent refuses it.
   // Transport failures throw.
   virtual bool Authenticate(const std::string& userName, const std::string& password, int32_t port,
                             bool& isAdmin) = 0;
   // Connects the inventory to the host agent again; true when connected.
   virtual bool Connect() = 0;

protected:
   ~HostAgentAccess() = default;
};

// The host-agent port while nothing is registered.
inline constexpr int32_t kDefaultHostAgentPort = 443;

// Null until the connection registers itself. The registered object must outlive its use.
HostAgentAccess* GetHostAgentAccess();
// Returns the one registered before.
HostAgentAccess* SetHostAgentAccess(HostAgentAccess* access);

} // namespace Csi
