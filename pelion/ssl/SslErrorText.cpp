// The TLS library's reason for the failure just reported.
#include "pelion/ssl/SslErrorText.h"

#include "pelion/system/ClearErrorQueue.h"

#include <openssl/err.h>

namespace Pelion::Ssl {

std::string TakeErrorText(const char* fallback) {
   unsigned long code = ERR_get_error();
   std::string text = fallback;
   if (code != 0) {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      text = buffer;
   }
   ClearErrorQueue();
   return text;
}

} // namespace Pelion::Ssl
