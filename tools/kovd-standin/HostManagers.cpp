// The firewall's rulesets, the network system's routes and the proxy's endpoint list.
#include "tools/kovd-standin/HostManagers.h"

#include "gen/tovan/fault/NotFound.h"
#include "gen/tovan/host/FirewallInfo.h"
#include "gen/tovan/host/IpRouteConfig.h"
#include "gen/tovan/host/Ruleset.h"
#include "gen/tovan/host/Ruleset/Rule.h"
#include "ostra/Array.h"
#include "ostra/FaultThrow.h"

namespace KovdStandin {
namespace {

[[noreturn]] void ThrowNotFound() {
   Pelion::Ref<Tovan::Fault::NotFound> fault(new Tovan::Fault::NotFound());
   throw Tovan::Fault::NotFound::Exception(fault.Get());
}

} // namespace

FirewallSystemImpl::FirewallSystemImpl(std::vector<RulesetEntry> rulesets,
                                       std::string descriptionPath)
    : ServedObject("ha-firewallSystem"), rulesets(std::move(rulesets)),
      descriptionPath(std::move(descriptionPath)) {}

void FirewallSystemImpl::GetFirewallInfo(Pelion::Ref<Tovan::Host::FirewallInfo>& out) {
   ReadLocked([&] {
      out = new Tovan::Host::FirewallInfo();
      for (const RulesetEntry& entry : rulesets) {
         Pelion::Ref<Tovan::Host::Ruleset> set(new Tovan::Host::Ruleset());
         set->SetKey(entry.key);
         set->SetEnabled(entry.enabled);
         for (const RuleEntry& rule : entry.rules) {
            Pelion::Ref<Tovan::Host::Ruleset::Rule> made(new Tovan::Host::Ruleset::Rule());
            made->SetPort(rule.port);
            made->SetDirection(rule.direction);
            made->SetProtocol(rule.protocol);
            set->GetRule()->Append(made.Get());
         }
         out->GetRuleset()->Append(set.Get());
      }
   });
}

void FirewallSystemImpl::EnableRuleset(const std::string& id) {
   SetEnabled(id, true);
}

void FirewallSystemImpl::DisableRuleset(const std::string& id) {
   SetEnabled(id, false);
}

void FirewallSystemImpl::SetEnabled(const std::string& id, bool enabled) {
   bool found = false;
   WriteLocked(
       [&] {
          for (RulesetEntry& entry : rulesets) {
             if (entry.key == id) {
                entry.enabled = enabled;
                found = true;
             }
          }
       },
       {"firewallInfo"});
   if (!found) {
      ThrowNotFound();
   }
}

void FirewallSystemImpl::RefreshFirewall() {
   std::vector<RulesetEntry> read;
   std::string error;
   if (!ReadRulesets(descriptionPath, read, error)) {
      Ostra::ThrowSystemError(error);
   }
   WriteLocked([&] { rulesets.swap(read); }, {"firewallInfo"});
}

NetworkSystemImpl::NetworkSystemImpl(IpRouteEntry route)
    : ServedObject("networkSystem"), route(std::move(route)) {}

void NetworkSystemImpl::GetIpRouteConfig(Pelion::Ref<Tovan::Host::IpRouteConfig>& out) {
   out = new Tovan::Host::IpRouteConfig();
   // An empty entry stays unset.
   if (!route.defaultGateway.empty()) {
      out->SetDefaultGateway(route.defaultGateway);
   }
   if (!route.gatewayDevice.empty()) {
      out->SetGatewayDevice(route.gatewayDevice);
   }
   if (!route.ipV6DefaultGateway.empty()) {
      out->SetIpV6DefaultGateway(route.ipV6DefaultGateway);
   }
   if (!route.ipV6GatewayDevice.empty()) {
      out->SetIpV6GatewayDevice(route.ipV6GatewayDevice);
   }
}

ProxyServiceImpl::ProxyServiceImpl(Tovan::ProxyService::EndpointSpec* sdk, int32_t httpPort)
    : ServedObject("proxySvc"), sdk(sdk), httpPort(httpPort) {
   if (sdk != nullptr) {
      endpoints.emplace_back(sdk);
   }
}

void ProxyServiceImpl::ResetEndpoints() {
   WriteLocked(
       [&] {
          endpoints.clear();
          if (sdk) {
             endpoints.push_back(sdk);
          }
       },
       {"endpointList"});
}

void ProxyServiceImpl::GetEndpointList(
    Pelion::Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>>& out) {
   ReadLocked([&] {
      out = new Ostra::DataArray<Tovan::ProxyService::EndpointSpec>();
      for (const auto& endpoint : endpoints) {
         out->Append(endpoint.Get());
      }
   });
}

void ProxyServiceImpl::AddEndpoint(Tovan::ProxyService::EndpointSpec* spec) {
   WriteLocked([&] { endpoints.emplace_back(spec); }, {"endpointList"});
}

void ProxyServiceImpl::RemoveEndpoint(Tovan::ProxyService::EndpointSpec* spec) {
   bool found = false;
   WriteLocked(
       [&] {
          for (auto entry = endpoints.begin(); entry != endpoints.end(); ++entry) {
             if ((*entry)->GetServerNamespace() == spec->GetServerNamespace()) {
                endpoints.erase(entry);
                found = true;
                break;
             }
          }
       },
       {"endpointList"});
   if (!found) {
      ThrowNotFound();
   }
}

} // namespace KovdStandin
