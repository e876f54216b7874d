// Emptying the TLS library's error queue of the calling thread.
#include "pelion/ssl/ClearErrorQueue.h"

#include "lib/ssl/ssl.h"

#include <openssl/err.h>

namespace Pelion::Ssl {

void ClearErrorQueue() noexcept {
   // The wrappers stop the process when the library is absent, so ask first.
   if (!SSL_IsLoaded()) {
      return;
   }
   while (ERR_get_error() != 0) {
   }
}

} // namespace Pelion::Ssl
