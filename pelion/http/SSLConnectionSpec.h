// TLS over another connection spec.
#pragma once

#include "pelion/http/ConnectionSpec.h"
#include "pelion/ssl/SSLContext.h"

#include <string>

namespace Pelion::Http {

// Connects through `inner`, then runs the client handshake: the server is accepted when its
// chain is trusted and its certificate names `expectedPeerName`, or when its SHA-1 thumbprint
// equals `certificateString` (empty: chain and name only). A refused server throws
// Ssl::SSLVerifyException.
class SSLConnectionSpecImpl : public ConnectionSpec, public ObjectImpl {
public:
   SSLConnectionSpecImpl(ConnectionSpec* inner, Ssl::SSLContext* context,
                         const std::string& expectedPeerName, const std::string& certificateString);
   void AsyncConnect(const OpenedCallback& opened, const ConnectCallback& done) override;
   std::string GetHostHeader() const override { return inner->GetHostHeader(); }
   // "https://" and the inner text.
   std::string ToString() const override { return "https://" + inner->ToString(); }

private:
   const Ref<ConnectionSpec> inner;
   const Ref<Ssl::SSLContext> context;
   const std::string expectedPeerName;
   const std::string thumbprint;
};

} // namespace Pelion::Http
