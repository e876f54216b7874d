// Emptying the TLS library's error queue of the calling thread.
#include "pelion/system/ClearErrorQueue.h"

#include "lib/ssl/ssl.h"
#include "pelion/system/ThreadHooks.h"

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

namespace {

// Before each work item of a pool: a TLS call of the previous item may have left errors on the
// thread that the next one would read as its own.
const bool registered = (System::AddWorkItemHook([] { ClearErrorQueue(); }), true);

} // namespace

} // namespace Pelion::Ssl
