// The TLS context: the key store's certificate, the TLS preferences and, for clients, the CA.
#include "pelion/ssl/SSLContext.h"

#include "lib/ssl/sslSettings.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/ssl/ClientCaFile.h"
#include "pelion/ssl/SSLServerSocket.h"
#include "pelion/ssl/SSLStreamAsio.h"
#include "pelion/ssl/SslErrorText.h"
#include "pelion/system/ClearErrorQueue.h"
#include "pelion/system/SSLException.h"

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

namespace Pelion::Ssl {

namespace {

// Builds a TLS context in one go: the constructor applies protocol flags, ciphers, certificate,
// chain and key in turn, and the first step that fails throws with the library's reason, so no
// half-configured context is handed out. Client contexts also load the CA pair. The finished
// object then acts as a factory whose streams and listeners are given the context itself, and its
// settings are not changed again here.
void Check(bool ok, const char* what) {
   if (!ok) {
      throw SSLException(std::string(what) + ": " + TakeErrorText("unknown reason"));
   }
}

class SSLContextImpl : public SSLContext, public ObjectImpl {
public:
   // `keyStore` must not be null, since the initialiser list already calls it; CreateSSLContext
   // refuses null beforehand.
   SSLContextImpl(Crypto::KeyStore* keyStore, bool serviceContext)
       : keyStore(keyStore), serviceContext(serviceContext),
         localThumbprint(keyStore->GetCertificate()->GetThumbprint()) {
      SSL_CTX* ctx = asio.native_handle();
      // Entries left by earlier calls on this thread could otherwise turn up as the reason in
      // Check's message.
      ClearErrorQueue();
      SSL_CTX_set_options(ctx, SSL_GetProtocolFlags());
      Check(SSL_CTX_set_cipher_list(ctx, SSL_GetCipherList()) == 1, "Cannot set the cipher list");
      Check(SSL_CTX_use_certificate(ctx, keyStore->GetCertificate()->GetHandle()) == 1,
            "Cannot use the certificate");
      // The library attaches chain certificates to the current certificate, so this loop must
      // follow SSL_CTX_use_certificate. The add1 call takes its own reference and leaves the key
      // store's alone.
      for (const auto& link : keyStore->GetChain()) {
         Check(SSL_CTX_add1_chain_cert(ctx, link->GetHandle()) == 1,
               "Cannot add a chain certificate");
      }
      Check(SSL_CTX_use_PrivateKey(ctx, keyStore->GetPrivateKey()->GetHandle()) == 1,
            "Cannot use the private key");
      Check(SSL_CTX_check_private_key(ctx) == 1, "The private key does not match the certificate");
      // The CA pair is read once, here: a later SetClientCaFile does not reach this context.
      if (!serviceContext) {
         std::string caFile, caDir;
         GetClientCaFile(caFile, caDir);
         LoadVerifyLocations(ctx, caFile, caDir);
      }
   }

   void CreateSSLStream(System::Stream* stream, Ref<SSLStream>& out) override {
      // A null `stream` is refused below as well, because dynamic_cast of null yields null.
      auto* generic = dynamic_cast<System::GenericStream*>(stream);
      if (generic == nullptr) {
         throw NotSupportedException();
      }
      out = new SSLStreamAsio(this, localThumbprint, generic);
   }

   void CreateSSLServerSocket(System::ServerSocket* plain,
                              Ref<System::ServerSocket>& out) override {
      out = new SSLServerSocket(this, plain);
   }

   bool IsServiceContext() const override { return serviceContext; }
   boost::asio::ssl::context& GetAsioContext() override { return asio; }

private:
   const Ref<Crypto::KeyStore> keyStore;
   const bool serviceContext;
   const std::string localThumbprint;
   boost::asio::ssl::context asio{boost::asio::ssl::context::tls};
};

} // namespace

void CreateSSLContext(Crypto::KeyStore* keyStore, bool serviceContext, Ref<SSLContext>& out) {
   if (keyStore == nullptr) {
      throw InvalidArgumentException("a TLS context needs a key store");
   }
   out = new SSLContextImpl(keyStore, serviceContext);
}

} // namespace Pelion::Ssl
