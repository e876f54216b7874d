// The security headers of every answer the server writes.
#include "pelion/http/SecurityHeaders.h"

namespace Pelion::Http {

void SetSecurityHeaders(const HttpSvcOptions& options, bool secure,
                        boost::beast::http::fields& out) {
   for (const auto& [name, value] : options.securityHeaders) {
      out.set(name, value);
   }
   if (secure && !options.strictTransportSecurity.empty()) {
      out.set(boost::beast::http::field::strict_transport_security,
              options.strictTransportSecurity);
   }
}

} // namespace Pelion::Http
