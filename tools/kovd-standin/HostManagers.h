// The host's managers that the service content and the host's configuration name: the
// firewall with its rulesets, the network system with its routes, the proxy service with its
// endpoints, and the managers served with no members of their own.
#pragma once

#include "gen/tovan/ProxyService.h"
#include "gen/tovan/ProxyService/EndpointSpec.h"
#include "gen/tovan/host/FirewallSystem.h"
#include "gen/tovan/host/NetworkSystem.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/ServedObject.h"

#include <string>
#include <utility>
#include <vector>

namespace KovdStandin {

// A manager the stand-in offers for its reference alone.
template <typename Interface> class PlainManager : public Interface, public ServedObject {
public:
   explicit PlainManager(std::string id) : ServedObject(std::move(id)) {}
};

class FirewallSystemImpl : public Tovan::Host::FirewallSystem, public ServedObject {
public:
   // The refresh rereads the rulesets from the description at `descriptionPath`.
   FirewallSystemImpl(std::vector<RulesetEntry> rulesets, std::string descriptionPath);
   void GetFirewallInfo(Pelion::Ref<Tovan::Host::FirewallInfo>& out) override;
   // tovan.fault.NotFound for an unknown key.
   void EnableRuleset(const std::string& id) override;
   void DisableRuleset(const std::string& id) override;
   void RefreshFirewall() override;

private:
   void SetEnabled(const std::string& id, bool enabled);

   std::vector<RulesetEntry> rulesets;
   const std::string descriptionPath;
};

// The IP route configuration of the description.
class NetworkSystemImpl : public Tovan::Host::NetworkSystem, public ServedObject {
public:
   explicit NetworkSystemImpl(IpRouteEntry route);
   void GetIpRouteConfig(Pelion::Ref<Tovan::Host::IpRouteConfig>& out) override;

private:
   const IpRouteEntry route;
};

// Lists the "/sdk" endpoint (when one is served) and records the endpoints added and removed.
class ProxyServiceImpl : public Tovan::ProxyService, public ServedObject {
public:
   ProxyServiceImpl(Tovan::ProxyService::EndpointSpec* sdk, int32_t httpPort);
   void
   GetEndpointList(Pelion::Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>>& out) override;
   void GetHttpPort(Pelion::Optional<int>& out) override { out = httpPort; }
   void AddEndpoint(Tovan::ProxyService::EndpointSpec* spec) override;
   // The entry of the same server namespace; tovan.fault.NotFound when there is none.
   void RemoveEndpoint(Tovan::ProxyService::EndpointSpec* spec) override;
   // The endpoints callers added or removed forgotten: the described one alone again.
   void ResetEndpoints();

private:
   const Pelion::Ref<Tovan::ProxyService::EndpointSpec> sdk;
   std::vector<Pelion::Ref<Tovan::ProxyService::EndpointSpec>> endpoints;
   const int32_t httpPort;
};

} // namespace KovdStandin
