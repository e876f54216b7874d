// Opening PEM files, handing over the pass phrase and the readers' failure text.
#include "pelion/crypto/PemRead.h"

#include "pelion/core/Exception.h"
#include "pelion/system/ClearErrorQueue.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cstring>

namespace Pelion::Crypto {

int PemPassPhraseCallback(char* buffer, int size, int /*rwflag*/, void* userData) {
   const auto* passPhrase = static_cast<const std::string*>(userData);
   // Cutting a long pass phrase short would only fail later with a misleading reason.
   if (size < 0 || passPhrase->size() > static_cast<size_t>(size)) {
      return -1;
   }
   memcpy(buffer, passPhrase->data(), passPhrase->size());
   return static_cast<int>(passPhrase->size());
}

BIO* OpenPemFile(const std::string& path, const char* what) {
   Ssl::ClearErrorQueue();
   BIO* file = BIO_new_file(path.c_str(), "r");
   if (file == nullptr) {
      FailPemRead(path, what);
   }
   return file;
}

void FailPemRead(const std::string& path, const char* what) {
   unsigned long code = ERR_get_error();
   std::string reason;
   if (code == 0) {
      reason = "no PEM data found";
   } else {
      const char* text = ERR_reason_error_string(code);
      if (text != nullptr) {
         reason = text;
      } else {
         char buffer[256];
         ERR_error_string_n(code, buffer, sizeof buffer);
         reason = buffer;
      }
   }
   Ssl::ClearErrorQueue();
   throw FileIOException(path, std::string("Cannot read ") + what + ": " + reason);
}

} // namespace Pelion::Crypto
