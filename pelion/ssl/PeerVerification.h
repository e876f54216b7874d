// Peer-certificate verification of one TLS connection.
#pragma once

#include "lib/ssl/sslVerify.h"

#include <openssl/types.h>

#include <string>

namespace Pelion::Ssl {

// Fills `param` for one handshake and makes the connection's verification call-back ask it.
// `param` must outlive every handshake of the connection, or be withdrawn first. Client mode
// requires a certificate the record accepts; server mode asks the peer for one, records the
// verdict and never fails. InvalidArgumentException, before anything changes, for a name of
// 512 or more characters or a thumbprint of more than 60.
void ArmPeerVerification(SSL* ssl, SSLVerifyParam& param, bool clientMode,
                         const std::string& peerName, const std::string& thumbprint);
// After it, the call-back refuses every certificate.
void WithdrawPeerVerification(SSL* ssl);

} // namespace Pelion::Ssl
