// A private key read from a PEM file.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <openssl/types.h>

#include <string>

namespace Pelion::Crypto {

// Immutable once read, so it may be used from any thread. The key is owned by this object:
// GetHandle's pointer is valid while a reference is held, and callers pass it to the TLS
// library's functions (context set-up, EVP signing) without taking ownership.
class PrivateKey : public virtual Object {
public:
   virtual EVP_PKEY* GetHandle() const = 0;
};

// Reads the first private key of a PEM file (PKCS#8, traditional RSA or EC, encrypted or
// not), decrypting it with `passPhrase`; the pass phrase is never asked for on a terminal.
// Needs the TLS library loaded. Failures throw FileIOException whose text names the file and
// the TLS library's reason, never the pass phrase; `out` is untouched then.
void ReadPrivateKeyFile(const std::string& path, const std::string& passPhrase,
                        Ref<PrivateKey>& out);

} // namespace Pelion::Crypto
