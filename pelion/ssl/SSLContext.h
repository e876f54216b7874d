// TLS settings, and the factory of TLS streams and TLS server sockets.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/net/ServerSocket.h"
#include "pelion/net/Stream.h"
#include "pelion/ssl/SSLStream.h"

#include <string>

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

namespace Pelion::Ssl {

// Immutable once made, so it may be shared by any number of streams and threads.
class SSLContext : public virtual Object {
public:
   // Runs TLS over `stream`, a connected stream of the system (a generic stream);
   // NotSupportedException for any other. `stream` is kept and must not be used meanwhile.
   virtual void CreateSSLStream(System::Stream* stream, Ref<SSLStream>& out) = 0;
   // A listener whose accepted connections come out as TLS streams of this context, not yet
   // handshaken: the accepting side runs the server handshake, so that a slow or silent peer
   // never holds the listener. `plain` is kept; closing the wrapper closes it.
   virtual void CreateSSLServerSocket(System::ServerSocket* plain,
                                      Ref<System::ServerSocket>& out) = 0;
   // True for the service context.
   virtual bool IsServiceContext() const = 0;
   // The TLS library's context, for the transport objects.
   virtual boost::asio::ssl::context& GetAsioContext() = 0;
};

// Makes a context that presents the key store's certificate (and chain) and uses the cipher
// list and protocols of the TLS preferences ("tls.ciphers", "tls.protocols"). The service
// context (`serviceContext` true) serves listeners and the message port in both directions;
// the client context also trusts the CA file and directory of SetClientCaFile. Throws
// SSLException naming the TLS library's reason, for example when key and certificate do not
// belong together. Needs the TLS library loaded.
void CreateSSLContext(Crypto::KeyStore* keyStore, bool serviceContext, Ref<SSLContext>& out);

// Sets the trusted CA file and directory (either may be empty) of client contexts made
// afterwards. Both are loaded once here to check them: SSLException when they cannot be,
// and the earlier setting stays. Thread safe.
void SetClientCaFile(const std::string& caFile, const std::string& caDir);

} // namespace Pelion::Ssl
