// The key, certificate and chain that one end of a TLS connection presents.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/crypto/Certificate.h"
#include "pelion/crypto/PrivateKey.h"

#include <vector>

namespace Pelion::Crypto {

// Immutable, so it may be used from any thread.
class KeyStore : public virtual Object {
public:
   virtual PrivateKey* GetPrivateKey() const = 0;
   virtual Certificate* GetCertificate() const = 0;
   // The certificates sent after GetCertificate, leaf side first; often empty.
   virtual const std::vector<Ref<Certificate>>& GetChain() const = 0;
};

// Key and certificate must both be given (InvalidArgumentException otherwise); whether they
// belong together is checked where a TLS context takes them.
void CreateKeyStore(PrivateKey* key, Certificate* cert, const std::vector<Ref<Certificate>>& chain,
                    Ref<KeyStore>& out);

} // namespace Pelion::Crypto
