// The verification call-back: the connection's record decides through SSL_VerifyCbHelper.
#include "pelion/ssl/PeerVerification.h"

#include "pelion/core/Exception.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

namespace Pelion::Ssl {

namespace {

// Ties a verification record to a TLS connection through one ex-data index, allocated once per
// process. Arming fills the record and stores its address on the connection; during the handshake
// the call-back finds it there and lets it decide. Withdrawing clears the address, after which the
// call-back no longer touches the record.
int ParamIndex() {
   static const int index =
       CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, nullptr, nullptr, nullptr);
   return index;
}

int VerifyCallback(int /*preverified*/, X509_STORE_CTX* context) {
   auto* ssl =
       static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
   auto* param =
       ssl != nullptr ? static_cast<SSLVerifyParam*>(SSL_get_ex_data(ssl, ParamIndex())) : nullptr;
   // No record, as after WithdrawPeerVerification, means refusal; the library's own chain verdict
   // is not consulted in either case.
   if (param == nullptr) {
      return 0;
   }
   return SSL_VerifyCbHelper(context, param) ? 1 : 0;
}

// A longer text than the field holds is refused: cut short, it could match what it does not
// name.
void CheckFits(size_t size, const std::string& text, const char* what) {
   // Equality is refused too, because the terminating zero needs a place: 511 characters fit a
   // 512-byte field, 512 do not.
   if (text.size() >= size) {
      throw InvalidArgumentException(std::string("expected peer ") + what + " too long");
   }
}

} // namespace

void ArmPeerVerification(SSL* ssl, SSLVerifyParam& param, bool clientMode,
                         const std::string& peerName, const std::string& thumbprint) {
   if (clientMode) {
      CheckFits(sizeof param.hostName, peerName, "name");
      CheckFits(sizeof param.thumbprint, thumbprint, "thumbprint");
   }
   // Also wipes the verdict and problem text of an earlier handshake, which the stream reads after
   // a failure.
   memset(&param, 0, sizeof param);
   if (clientMode) {
      memcpy(param.hostName, peerName.c_str(), peerName.size() + 1);
      memcpy(param.thumbprint, thumbprint.c_str(), thumbprint.size() + 1);
   }
   param.mode = clientMode ? SSL_VERIFY_MODE_SERVER : SSL_VERIFY_MODE_RECORD;
   SSL_set_ex_data(ssl, ParamIndex(), &param);
   // On a server this flag alone requests a certificate but lets the handshake go on when the
   // client sends none.
   SSL_set_verify(ssl, SSL_VERIFY_PEER, VerifyCallback);
}

void WithdrawPeerVerification(SSL* ssl) {
   SSL_set_ex_data(ssl, ParamIndex(), nullptr);
}

} // namespace Pelion::Ssl
