// TLS contexts made of the test key and certificates, for the TLS tests and benchmarks.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/ssl/SSLContext.h"
#include "testsupport/SslTestCerts.h"

#include <string>

namespace Pelion::Ssl::Testing {

// The key of `keyFile` with the certificate of `certFile`; `cert` (when given) gets the
// certificate.
inline Ref<Crypto::KeyStore> TestKeyStore(const std::string& keyFile, const std::string& certFile,
                                          Ref<Crypto::Certificate>* cert = nullptr) {
   Ref<Crypto::PrivateKey> key;
   Ref<Crypto::Certificate> read;
   Crypto::ReadPrivateKeyFile(keyFile, "", key);
   Crypto::ReadCertificateFile(certFile, "", read);
   Ref<Crypto::KeyStore> store;
   Crypto::CreateKeyStore(key.Get(), read.Get(), {}, store);
   if (cert != nullptr) {
      *cert = read;
   }
   return store;
}

// A context with the test key and the certificate file `certFile`, for a service or a client.
inline Ref<SSLContext> TestTlsContext(const std::string& certFile, bool service) {
   Ref<SSLContext> context;
   CreateSSLContext(TestKeyStore(KelTest::TestCerts().key, certFile).Get(), service, context);
   return context;
}

} // namespace Pelion::Ssl::Testing
