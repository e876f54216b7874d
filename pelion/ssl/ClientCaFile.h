// The trusted CA file and directory of client contexts.
#pragma once

#include <openssl/types.h>

#include <string>

namespace Pelion::Ssl {

// What SetClientCaFile stored last; both empty before.
void GetClientCaFile(std::string& caFile, std::string& caDir);
// Loads the CA file and directory into `ctx`'s trust store; SSLException when it cannot.
// Nothing when both are empty.
void LoadVerifyLocations(SSL_CTX* ctx, const std::string& caFile, const std::string& caDir);

} // namespace Pelion::Ssl
