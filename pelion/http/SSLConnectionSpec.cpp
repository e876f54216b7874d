// The TLS connection spec.
#include "pelion/http/SSLConnectionSpec.h"

#include "pelion/ssl/SSLStream.h"

namespace Pelion::Http {

SSLConnectionSpecImpl::SSLConnectionSpecImpl(ConnectionSpec* inner, Ssl::SSLContext* context,
                                             const std::string& expectedPeerName,
                                             const std::string& certificateString)
    : inner(inner), context(context), expectedPeerName(expectedPeerName),
      thumbprint(certificateString) {}

void SSLConnectionSpecImpl::AsyncConnect(const OpenedCallback& opened,
                                         const ConnectCallback& done) {
   Ref<SSLConnectionSpecImpl> self(this);
   inner->AsyncConnect(opened, [self, opened, done](Exception* error, System::Stream* plain) {
      if (error != nullptr) {
         done(error, nullptr);
         return;
      }
      Ref<Ssl::SSLStream> tls;
      try {
         self->context->CreateSSLStream(plain, tls);
         opened(tls.Get());
         tls->AsyncHandshake(Ssl::SSLStream::kClientHandshake, self->expectedPeerName,
                             self->thumbprint, [done](Ssl::SSLStream* stream, Exception* failure) {
                                done(failure, failure == nullptr ? stream : nullptr);
                             });
      } catch (Exception& e) {
         (tls ? static_cast<System::Stream*>(tls.Get()) : plain)->Close();
         done(&e, nullptr);
      }
   });
}

} // namespace Pelion::Http
