// The key, certificate and chain of one end of a TLS connection.
#include "pelion/crypto/KeyStore.h"

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

namespace Pelion::Crypto {

namespace {

// Bundles a private key, a certificate and a chain in an immutable object. CreateKeyStore checks
// the parts before building it, so users of the store never meet a null among them. The store
// holds references, which keeps the pointers from its getters valid while it lives.
class KeyStoreImpl : public KeyStore, public ObjectImpl {
public:
   KeyStoreImpl(PrivateKey* key, Certificate* cert, const std::vector<Ref<Certificate>>& chain)
       : key(key), cert(cert), chain(chain) {}
   PrivateKey* GetPrivateKey() const override { return key.Get(); }
   Certificate* GetCertificate() const override { return cert.Get(); }
   const std::vector<Ref<Certificate>>& GetChain() const override { return chain; }

private:
   Ref<PrivateKey> key;
   Ref<Certificate> cert;
   // A copy of the vector, so later changes to the caller's chain do not reach the store.
   std::vector<Ref<Certificate>> chain;
};

} // namespace

void CreateKeyStore(PrivateKey* key, Certificate* cert, const std::vector<Ref<Certificate>>& chain,
                    Ref<KeyStore>& out) {
   if (key == nullptr || cert == nullptr) {
      throw InvalidArgumentException("a key store needs a key and a certificate");
   }
   // An empty chain passes; only an empty reference within it is refused.
   for (const auto& link : chain) {
      if (!link) {
         throw InvalidArgumentException("empty certificate in the chain");
      }
   }
   out = new KeyStoreImpl(key, cert, chain);
}

} // namespace Pelion::Crypto
