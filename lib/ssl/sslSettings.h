// TLS defaults from the preferences: cipher list, enabled protocols and OpenSSL option bits.
#pragma once

#include <cstdint>

// The "tls.ciphers" preference, read once and kept for the life of the process.
const char* SSL_GetCipherList(void);
// The "tls.protocols" preference (default "tls1.2"), read once and kept.
const char* SSL_GetProtocolList(void);
// OpenSSL option bits: every protocol version not in the list disabled, plus fixed options.
uint64_t SSL_GetProtocolFlags(void);
