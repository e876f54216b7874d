// The certificate read from a PEM file or taken from a connection.
#include "pelion/crypto/Certificate.h"
#include "pelion/crypto/PemRead.h"

#include "lib/ssl/sslVerify.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace Pelion::Crypto {

namespace {

// Wraps an OpenSSL certificate in a reference-counted object that frees it on destruction.
// ReadCertificateFile gets the handle by parsing a PEM file, AdoptCertificate from its caller;
// both refuse a null handle, so the wrapper's methods need no check. Each assigns `out` last,
// which leaves it untouched on failure.
class CertificateX509 : public Certificate, public ObjectImpl {
public:
   explicit CertificateX509(X509* cert) : cert(cert) {}
   X509* GetHandle() const override { return cert; }
   std::string GetThumbprint() const override {
      // The thumbprint takes 59 characters and a terminator, so 61 bytes are enough.
      char text[61];
      if (!SSL_GetCertThumbprint(cert, text, sizeof text)) {
         throw InternalErrorException("Cannot compute the certificate thumbprint");
      }
      return text;
   }

protected:
   ~CertificateX509() override { X509_free(cert); }

private:
   X509* cert;
};

} // namespace

void ReadCertificateFile(const std::string& path, const std::string& passPhrase,
                         Ref<Certificate>& out) {
   const char* what = "certificate";
   BIO* file = OpenPemFile(path, what);
   X509* cert = PEM_read_bio_X509(file, nullptr, PemPassPhraseCallback,
                                  const_cast<std::string*>(&passPhrase));
   // Closed before the result is checked, because FailPemRead throws and would otherwise leak the
   // file.
   BIO_free(file);
   if (cert == nullptr) {
      FailPemRead(path, what);
   }
   out = new CertificateX509(cert);
}

void AdoptCertificate(X509* cert, Ref<Certificate>& out) {
   if (cert == nullptr) {
      throw InvalidArgumentException("null certificate");
   }
   out = new CertificateX509(cert);
}

} // namespace Pelion::Crypto
