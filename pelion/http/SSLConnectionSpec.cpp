// The TLS connection spec.
#include "pelion/http/SSLConnectionSpec.h"

#include "pelion/ssl/SSLStream.h"

namespace Pelion::Http {

SSLConnectionSpecImpl::SSLConnectionSpecImpl(ConnectionSpec* inner, Ssl::SSLContext* context,
                                             const std::string& expectedPeerName,
                                             const std::string& certificateString)
    : inner(inner), context(context), expectedPeerName(expectedPeerName),
      thumbprint(certificateString) {}

void SSLConnectionSpecImpl::Connect(Ref<System::Stream>& out) {
   Ref<System::Stream> plain;
   inner->Connect(plain);
   Ref<Ssl::SSLStream> tls;
   try {
      context->CreateSSLStream(plain.Get(), tls);
      tls->ClientHandshake(expectedPeerName, thumbprint);
   } catch (...) {
      (tls ? static_cast<System::Stream*>(tls.Get()) : plain.Get())->Close();
      throw;
   }
   out = tls;
}

} // namespace Pelion::Http
