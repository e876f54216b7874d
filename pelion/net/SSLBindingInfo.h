// The description of a TLS endpoint.
#pragma once

#include "pelion/net/BindingInfo.h"

#include <string>

namespace Pelion::System {

// Built by the TLS stream from the connection after its handshake; the transport objects
// only keep it and answer queries for its type.
class SSLBindingInfo : public virtual BindingInfo {
public:
   // The end's certificate thumbprint: 20 SHA-1 bytes as upper-case hex pairs joined by ":".
   virtual std::string GetThumbprint() const = 0;
};

} // namespace Pelion::System
