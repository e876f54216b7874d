// The host's network-system proxy: the managed-object id of the host agent's network system and
// the read of its IP route configuration.
#pragma once

#include "gen/tovan/host/IpRouteConfig.h"
#include "gen/tovan/host/NetworkSystem.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <string>

class HalNetworkSystem : public Pelion::ObjectImpl {
public:
   // From the connection's config-manager record; HostCommunication when it names none.
   void GetMoId(std::string& out);
   // A stub of the network system `id`: HostNotReachable without a connection,
   // HostCommunication when no stub can be made.
   static void GetNetworkSystem(const std::string& id,
                                Pelion::Ref<Tovan::Host::NetworkSystem>& out);
   // The host agent's current routes, read through the stub; its faults pass.
   void GetIpRouteConfig(Pelion::Ref<Tovan::Host::IpRouteConfig>& out);
};
