// The digest and the signature of XML signatures, through the TLS library's loader.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

namespace Pelion::Crypto {
class PrivateKey;
}

namespace Pelion::Xml::Security {

// Throw SignatureException "Signing operation failed" when the TLS library fails, with its
// error queue emptied. The library must be loaded.
std::vector<unsigned char> DigestSha1(const std::string& data);
// The key's handle when it can make RSA signatures; else SignatureException "Invalid or
// unsupported private key". A null key is refused before the library is called.
EVP_PKEY* RsaSigningKey(const Crypto::PrivateKey* key);
// RSA PKCS #1 v1.5 over SHA-256 with a key RsaSigningKey accepted.
std::vector<unsigned char> SignRsaSha256(EVP_PKEY* key, const std::string& data);

} // namespace Pelion::Xml::Security
