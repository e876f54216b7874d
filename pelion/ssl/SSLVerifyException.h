// The exception for a peer certificate that failed verification.
#pragma once

#include "pelion/system/SSLException.h"

#include <string>

namespace Pelion::Ssl {

// The text is the verification's problem record ("The remote host certificate has these
// problems:..."). Derived from SSLException, so a handler of TLS failures sees it too, and
// callers that must tell a refused peer from a broken connection catch it first.
class SSLVerifyException : public SSLException {
public:
   explicit SSLVerifyException(const std::string& problems) : SSLException(problems) {}
   PELION_EXCEPTION_COPY(SSLVerifyException)
};

} // namespace Pelion::Ssl
