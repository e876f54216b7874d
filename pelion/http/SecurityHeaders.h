// The security headers of every answer the server writes, a handler's or its own.
#pragma once

#include "pelion/http/HttpSvc.h"
#include "pelion/system/AsioRequired.h"

#include <boost/beast/http/fields.hpp>

namespace Pelion::Http {

// Sets each configured security header, and HSTS when the connection is TLS.
void SetSecurityHeaders(const HttpSvcOptions& options, bool secure,
                        boost::beast::http::fields& out);

} // namespace Pelion::Http
