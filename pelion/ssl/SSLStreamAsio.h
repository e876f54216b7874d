// The TLS stream over a transport object of the stream layer.
#pragma once

#include "lib/ssl/sslVerify.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/SslStreamObject.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/ssl/SSLStream.h"

#include <functional>
#include <memory>
#include <string>

namespace Pelion::Ssl {

// A generic stream whose transport is a TLS layer stacked on the wrapped stream's transport.
// The wrapped stream is kept, unused, until this stream goes, and then released in the TLS
// layer's strand; this stream's close sends the close-notify alert and closes the transport
// below. Made on a pool thread.
class SSLStreamAsio : public virtual SSLStream, public System::GenericStream {
public:
   // `localThumbprint` is the thumbprint of the certificate the context presents.
   SSLStreamAsio(SSLContext* context, const std::string& localThumbprint,
                 System::GenericStream* wrapped);

   void ClientHandshake(const std::string& peerName, const std::string& thumbprint) override;
   void ServerHandshake() override;
   void AsyncHandshake(int32_t kind, const std::string& peerName, const std::string& thumbprint,
                       const HandshakeCallback& callback) override;

protected:
   ~SSLStreamAsio() override;

private:
   using Done = std::function<void(const std::shared_ptr<Exception>&)>;
   // Arms verification and starts the transport's handshake; `done` runs on an I/O thread.
   void StartHandshake(int32_t kind, const std::string& peerName, const std::string& thumbprint,
                       Done done);
   // The handshake's outcome: null on success, after the descriptions are set.
   std::shared_ptr<Exception> Finish(bool clientMode, const boost::system::error_code& error);
   void BlockingHandshake(int32_t kind, const std::string& peerName, const std::string& thumbprint);

   const Ref<SSLContext> context;
   const std::string localThumbprint;
   Ref<System::Stream> wrapped;
   Ref<System::SslStreamObject> tls;
   SSLVerifyParam verifyParam{};
};

} // namespace Pelion::Ssl
