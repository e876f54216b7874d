// The exception for a failure reported by the TLS library.
#pragma once

#include "pelion/core/Exception.h"

#include <string>

namespace Pelion::Ssl {

// The message is "SSL Exception: " followed by the text, which is also kept on its own.
class SSLException : public Exception {
public:
   explicit SSLException(const std::string& text)
       : Exception("SSL Exception: " + text), text(text) {}
   PELION_EXCEPTION_COPY(SSLException)

   const std::string& GetText() const noexcept { return text; }

private:
   std::string text;
};

} // namespace Pelion::Ssl
