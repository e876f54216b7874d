// An X.509 certificate read from a PEM file or taken from a connection.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <openssl/types.h>

#include <string>

namespace Pelion::Crypto {

// Immutable, so it may be used from any thread. The certificate is owned by this object:
// GetHandle's pointer is valid while a reference is held; callers do not take ownership.
class Certificate : public virtual Object {
public:
   virtual X509* GetHandle() const = 0;
   // SHA-1 of the DER form as 20 upper-case hex pairs joined by ":" (59 characters).
   virtual std::string GetThumbprint() const = 0;
};

// Reads the first certificate of a PEM file; `passPhrase` is given to the TLS library for the
// rare encrypted PEM block and never asked for on a terminal. Needs the TLS library loaded.
// Failures throw FileIOException whose text names the file and the TLS library's reason;
// `out` is untouched then.
void ReadCertificateFile(const std::string& path, const std::string& passPhrase,
                         Ref<Certificate>& out);

// Wraps a certificate the caller already holds; takes over the caller's reference to `cert`.
void AdoptCertificate(X509* cert, Ref<Certificate>& out);

} // namespace Pelion::Crypto
