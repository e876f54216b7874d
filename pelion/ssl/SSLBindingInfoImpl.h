// The description of one end of a TLS connection, made after its handshake.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/net/SSLBindingInfo.h"

#include <string>

namespace Pelion::Ssl {

// Immutable.
class SSLBindingInfoImpl : public System::SSLBindingInfo, public ObjectImpl {
public:
   explicit SSLBindingInfoImpl(std::string thumbprint) : thumbprint(std::move(thumbprint)) {}
   std::string GetThumbprint() const override { return thumbprint; }
   // "<ssl <thumbprint>>".
   std::string ToString() const override { return "<ssl " + thumbprint + ">"; }

private:
   const std::string thumbprint;
};

} // namespace Pelion::Ssl
