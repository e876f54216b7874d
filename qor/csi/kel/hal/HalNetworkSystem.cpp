// The network-system proxy: each read takes the connection's current record and adapter.
#include "qor/csi/kel/hal/HalNetworkSystem.h"

#include "qor/csi/kel/hal/HalProxyAccess.h"

using Pelion::Ref;

void HalNetworkSystem::GetMoId(std::string& out) {
   Ref<Tovan::Host::ConfigManager> config = HalCnx::Objects().configManager;
   if (!config || config->GetNetworkSystem() == nullptr) {
      HalProxyAccess::ThrowHostCommunication();
   }
   out = config->GetNetworkSystem()->GetId();
}

void HalNetworkSystem::GetNetworkSystem(const std::string& id,
                                        Ref<Tovan::Host::NetworkSystem>& out) {
   HalProxyAccess::GetObjectStub(id, out);
   if (!out) {
      HalProxyAccess::ThrowHostCommunication();
   }
}

void HalNetworkSystem::GetIpRouteConfig(Ref<Tovan::Host::IpRouteConfig>& out) {
   std::string id;
   GetMoId(id);
   Ref<Tovan::Host::NetworkSystem> system;
   GetNetworkSystem(id, system);
   system->GetIpRouteConfig(out);
}
