// The private key read from a PEM file.
#include "pelion/crypto/PemRead.h"
#include "pelion/crypto/PrivateKey.h"

#include "pelion/core/ObjectImpl.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace Pelion::Crypto {

namespace {

// Wraps an OpenSSL key in a reference-counted object that frees it on destruction.
// ReadPrivateKeyFile parses the PEM file and builds the wrapper only from a key that was really
// read.
class PrivateKeyPem : public PrivateKey, public ObjectImpl {
public:
   explicit PrivateKeyPem(EVP_PKEY* key) : key(key) {}
   EVP_PKEY* GetHandle() const override { return key; }

protected:
   ~PrivateKeyPem() override { EVP_PKEY_free(key); }

private:
   EVP_PKEY* key;
};

} // namespace

void ReadPrivateKeyFile(const std::string& path, const std::string& passPhrase,
                        Ref<PrivateKey>& out) {
   const char* what = "private key";
   // Also empties the error queue, so a reason reported below stems from this read.
   BIO* file = OpenPemFile(path, what);
   EVP_PKEY* key = PEM_read_bio_PrivateKey(file, nullptr, PemPassPhraseCallback,
                                           const_cast<std::string*>(&passPhrase));
   // Must come before the check, since FailPemRead does not return.
   BIO_free(file);
   if (key == nullptr) {
      FailPemRead(path, what);
   }
   out = new PrivateKeyPem(key);
}

} // namespace Pelion::Crypto
