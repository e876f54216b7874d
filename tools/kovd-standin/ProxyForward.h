// The reverse proxy's forward of one namespace ("/kel"): each request to it goes, as it came,
// to the endpoint a local service registered for that namespace (`AddEndpoint`), and its
// answer comes back the same way.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/RequestHandler.h"
#include "tools/kovd-standin/HostManagers.h"

#include <string>

namespace KovdStandin {

// Plain HTTP to "127.0.0.1" at a LocalServiceSpec's port, or to a NamedPipeServiceSpec's
// socket; 404 while no endpoint of the namespace is listed, 502 when the endpoint does not
// answer. The request's own headers travel but for those of its connection; the answer's
// status, type, cookie and body come back.
class ProxyForward : public Pelion::Http::RequestHandlerMixin, public Pelion::ObjectImpl {
public:
   ProxyForward(std::string serverNamespace, ProxyServiceImpl* proxy);

   void HandlePost(Pelion::Http::Request* request, Pelion::Http::Response* response) override;
   void HandleGet(Pelion::Http::Request* request, Pelion::Http::Response* response) override;
   // The SOAP service's own limit: a forward holds the whole body.
   bool GetMaxBodySize(const Pelion::Http::Request* request, int64_t& out) override;

private:
   void Forward(Pelion::Http::Request* request, Pelion::Http::Response* response);

   const std::string serverNamespace;
   const Pelion::Ref<ProxyServiceImpl> proxy;
};

} // namespace KovdStandin
