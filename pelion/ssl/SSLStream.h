// A stream that runs TLS over another stream, with the peer verified by name or thumbprint.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/core/Functor.h"
#include "pelion/net/Stream.h"

#include <cstdint>
#include <string>

namespace Pelion::Ssl {

// Made by SSLContext::CreateSSLStream over a connected stream. One handshake first, then the
// stream operations of System::Stream; a handshake must not overlap a read or a write. After
// a successful handshake QueryBindingInfo for System::SSLBindingInfo answers this end's
// description and, when the peer sent a certificate, the peer's (null otherwise).
//
// Client mode accepts the peer when its chain is trusted (by the context's CA file), of
// version 3, usable for server authentication and its name matches `peerName`, or when its
// SHA-1 thumbprint equals `thumbprint` (case ignored). Both empty refuse every peer.
// Server mode asks for a client certificate but does not require one: the verdict is only
// recorded and the caller decides on the peer's description.
class SSLStream : public virtual System::Stream {
public:
   enum HandshakeKind : int32_t { kClientHandshake = 0, kServerHandshake = 1 };
   using HandshakeCallback = Functor<void, SSLStream*, Exception*>;

   // Throw SSLVerifyException (the problem record) when the peer is refused, SSLException or
   // another stream exception when the connection fails.
   virtual void ClientHandshake(const std::string& peerName, const std::string& thumbprint) = 0;
   virtual void ServerHandshake() = 0;
   // The same, completed once on the pool with a null exception on success; the exception
   // belongs to the caller of the callback. `peerName` and `thumbprint` are ignored for the
   // server kind; other kinds are refused with NotSupportedException through the callback.
   virtual void AsyncHandshake(int32_t kind, const std::string& peerName,
                               const std::string& thumbprint,
                               const HandshakeCallback& callback) = 0;
};

} // namespace Pelion::Ssl
