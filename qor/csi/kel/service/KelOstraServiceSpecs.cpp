// The endpoint descriptions of the agent's SOAP service and debug browser.
#include "qor/csi/kel/service/KelOstra.h"

#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "qor/common/QorConfig.h"
#include "qor/csi/kel/service/KelPorts.h"

#include <string>

namespace {

void MakeSpec(const std::string& path, const std::string& accessMode, int32_t port,
              Pelion::Ref<Tovan::ProxyService::LocalServiceSpec>& out) {
   out = new Tovan::ProxyService::LocalServiceSpec();
   out->SetServerNamespace(path);
   out->SetAccessMode(accessMode);
   out->SetPort(port);
}

} // namespace

void KelOstra_MakeSoapServiceSpec(Pelion::Ref<Tovan::ProxyService::LocalServiceSpec>& out) {
   // "kel.useSsl", not the cluster manager's "kel.useSSL".
   const bool useSsl = QorConfig::GetBool(true, "kel.useSsl");
   MakeSpec("/kel", useSsl ? "httpsOnly" : "httpAndHttps", Kel_GetSoapAdapterPort(), out);
}

void KelOstra_MakeBrowserServiceSpec(Pelion::Ref<Tovan::ProxyService::LocalServiceSpec>& out) {
   MakeSpec("/mobkel", "httpsWithRedirect", Kel_GetMobPort(), out);
}
