// A TLS layer over a transport object.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/net/SSLBindingInfo.h"
#include "pelion/net/StreamIoObject.h"

#include <openssl/types.h>

#include <cstdint>

namespace Pelion::System {

class Stream;

class SslStreamObject : public virtual StreamIoObject {
public:
   enum HandshakeKind : int32_t {
      kClientHandshake = 0,
      kServerHandshake = 1,
      // On a connection that has completed a handshake.
      kRenegotiation = 2,
   };

   // OpenSSL failures arrive in asio's TLS error category.
   virtual void AsyncHandshake(int32_t kind, WaitCompletion done) = 0;
   // This layer's connection handle, for verification settings and the peer's certificate.
   virtual SSL* GetSslHandle() = 0;
   // Kept for the binding queries of TLS descriptions; either may be null.
   virtual void SetBindingInfo(SSLBindingInfo* local, SSLBindingInfo* peer) = 0;
   // Drops `below`, the stream whose transport this layer runs over, in this layer's strand:
   // after a close of this layer still queued there, which the transport's own close would
   // race with (and take the close-notify alert from).
   virtual void ReleaseAfterClose(Ref<Stream> below) = 0;
};

} // namespace Pelion::System
