// The TLS layer's start-up.
#pragma once

#include <string>

namespace Pelion {

// Loads the TLS library once per process through the base library's loader, from the
// directory of the application's configuration value "pelion/ssl/libdir" (absent, or no
// application yet: the loader's default). Throws Ssl::SSLException when no usable library
// is found; once loaded, later calls return at once. Thread safe.
void InitSSL();

namespace Ssl {
// InitSSL with the directory given instead of read; empty means the loader's default.
void InitSSLFromDirectory(const std::string& libDir);
} // namespace Ssl

} // namespace Pelion
