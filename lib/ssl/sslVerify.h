// Peer-certificate verification behind the TLS layer's OpenSSL verification call-back.
#pragma once

#include <cstddef>
#include <cstdint>

struct x509_st;
struct x509_store_ctx_st;

enum {
   SSL_VERIFY_MODE_SERVER = 0, // the peer must pass; the handshake fails otherwise
   SSL_VERIFY_MODE_RECORD = 1, // record the verdict, never fail, server usage not required
};

enum {
   SSL_VERIFY_REFUSED = 1,
   SSL_VERIFY_REFUSED_CONTINUE = 3, // refused, but the record mode lets the handshake go on
   SSL_VERIFY_THUMBPRINT_ONLY = 4,  // accepted through the expected thumbprint alone
   SSL_VERIFY_TRUSTED = 5,          // verified chain and matching host name
};

enum {
   SSL_CHECK_NO_CHAIN_ERROR = 0x1,
   SSL_CHECK_HOST_NAME = 0x4,
   SSL_CHECK_THUMBPRINT = 0x8,
   SSL_CHECK_VERSION = 0x10,
   SSL_CHECK_USAGE = 0x20,
};

// One per connection, owned by the caller: zero-filled, then hostName, thumbprint and mode
// set; SSL_VerifyCbHelper writes the rest.
struct SSLVerifyParam {
   char hostName[512];      // expected peer name, empty when none
   char thumbprint[61];     // expected SHA-1 thumbprint "AA:BB:...", empty when none
   uint32_t mode;           // SSL_VERIFY_MODE_*
   char peerThumbprint[61]; // the peer's, empty when it could not be computed
   bool trusted;            // chain verified, version 3 and usage acceptable
   uint32_t result;         // SSL_VERIFY_*
   bool selfIssued;         // issuer name equals subject name
   char problems[512];      // "The remote host certificate has these problems:..." or empty
   uint64_t problemMask;    // union of the problems' bits
   uint32_t checks;         // SSL_CHECK_* of the current evaluation
};

// Called once per chain certificate from the OpenSSL verification call-back; true lets the
// handshake go on. Needs no lock: OpenSSL calls it one certificate at a time per connection.
bool SSL_VerifyCbHelper(x509_store_ctx_st* context, SSLVerifyParam* param);

// The peer's own certificate (first of the chain), not a new reference; null without a chain.
x509_st* SSL_GetLeafCert(x509_store_ctx_st* context);
// Writes the SHA-1 thumbprint as upper-case hex pairs joined by ":"; false (and an empty
// buffer) when the digest fails.
bool SSL_GetCertThumbprint(x509_st* cert, char* buffer, size_t size);
// Matches the host name against the subject's first common name ("*." wildcards one label).
bool SSL_MatchX509SubjectName(x509_st* cert, const char* host);
