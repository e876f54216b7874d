// The cluster's calls of the local host agent: the default gateways of the host's routes.
#include "qor/csi/kel/hal/HalHostAgentCalls.h"

#include "ostra/nalva/fault/NotSupported.h"
#include "qor/csi/kel/cluster/HostAgentCalls.h"
#include "qor/csi/kel/hal/HalHost.h"

namespace {

class HalHostAgentCalls : public Csi::Cluster::HostAgentCalls {
public:
   void GetDefaultGateways(std::string& ipv4Gateway, std::string& ipv6Gateway) override {
      ipv4Gateway.clear();
      ipv6Gateway.clear();
      // The host proxy is ready once the inventory made the Hal objects.
      Pelion::Ref<HalHost> host = HalHost::GetInstance();
      if (!host) {
         Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
         throw Ostra::Fault::NotSupported::Exception(fault.Get());
      }
      host->RequireNetworkSystem();
      Pelion::Ref<Tovan::Host::IpRouteConfig> route;
      host->GetNetworkSystem()->GetIpRouteConfig(route);
      if (!route) {
         return;
      }
      if (route->GetDefaultGateway().IsSet()) {
         ipv4Gateway = *route->GetDefaultGateway();
      }
      if (route->GetIpV6DefaultGateway().IsSet()) {
         ipv6Gateway = *route->GetIpV6DefaultGateway();
      }
   }
};

} // namespace

namespace Csi {

bool RegisterHalHostAgentCalls() {
   static HalHostAgentCalls calls;
   Cluster::SetHostAgentCalls(&calls);
   return true;
}

} // namespace Csi
