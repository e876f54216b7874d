// SHA-1 digests and RSA-SHA256 signatures over the TLS library's message-digest context.
// The key-type check asks for the key's RSA form, an older call that still does the job; it
// must be allowed before the first TLS library header.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "pelion/xml/security/SecurityCrypto.h"

#include "pelion/crypto/PrivateKey.h"
#include "pelion/system/ClearErrorQueue.h"
#include "pelion/xml/security/SecuritySignature.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace Pelion::Xml::Security {

namespace {

// Digests byte strings with SHA-1 and signs them with RSA over SHA-256, using a fresh
// message-digest context per call. RsaSigningKey comes first: SignRsaSha256 takes the handle it
// returns and does not look at the key type again. Failures inside the library go through Fail and
// share one message, while a refused key has its own.
constexpr const char* kFailed = "Signing operation failed";

[[noreturn]] void Fail() {
   Ssl::ClearErrorQueue();
   throw SignatureException(kFailed);
}

struct ContextDeleter {
   void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_destroy(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

Context NewContext() {
   Context context(EVP_MD_CTX_create());
   if (!context) {
      Fail();
   }
   return context;
}

// The get1 call hands out a counted reference, hence RSA_free. For another key type it returns
// null and queues an error, which is dropped here because a refusal is an ordinary answer.
bool IsRsaKey(EVP_PKEY* key) {
   RSA* rsa = EVP_PKEY_get1_RSA(key);
   if (rsa == nullptr) {
      Ssl::ClearErrorQueue();
      return false;
   }
   RSA_free(rsa);
   return true;
}

} // namespace

std::vector<unsigned char> DigestSha1(const std::string& data) {
   const Context context = NewContext();
   std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
   unsigned int length = 0;
   if (EVP_DigestInit(context.get(), EVP_sha1()) != 1 ||
       EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
       EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
      Fail();
   }
   // The buffer starts at the library's maximum of 64 bytes and shrinks to the 20 that SHA-1
   // writes.
   digest.resize(length);
   return digest;
}

EVP_PKEY* RsaSigningKey(const Crypto::PrivateKey* key) {
   EVP_PKEY* handle = key != nullptr ? key->GetHandle() : nullptr;
   if (handle == nullptr || !IsRsaKey(handle)) {
      throw SignatureException("Invalid or unsupported private key");
   }
   return handle;
}

std::vector<unsigned char> SignRsaSha256(EVP_PKEY* handle, const std::string& data) {
   // Upper bound of the signature's length, 256 bytes for a 2048-bit key; the final call reports
   // the length really written.
   const int size = EVP_PKEY_size(handle);
   if (size <= 0) {
      Fail();
   }
   const Context context = NewContext();
   std::vector<unsigned char> signature(static_cast<size_t>(size));
   unsigned int length = 0;
   if (EVP_SignInit(context.get(), EVP_sha256()) != 1 ||
       EVP_SignUpdate(context.get(), data.data(), data.size()) != 1 ||
       EVP_SignFinal(context.get(), signature.data(), &length, handle) != 1) {
      Fail();
   }
   signature.resize(length);
   return signature;
}

} // namespace Pelion::Xml::Security
