// TLS defaults from the preferences: cipher list, enabled protocols and OpenSSL option bits.
#pragma once

#include <cstdint>

// The "tls.ciphers" preference, read once and kept for the life of the process.
const char* SSL_GetCipherList(void);
// The "tls.protocols" preference (default "tls1.2"), read once and kept.
const char* SSL_GetProtocolList(void);
// OpenSSL option bits: every protocol version outside the range from the lowest to the highest
// the list names disabled (TLS 1.3 stays on while the preference is unset), plus fixed
// options. TLS 1.3's suites are OpenSSL's defaults: "tls.ciphers" governs the older versions.
uint64_t SSL_GetProtocolFlags(void);
