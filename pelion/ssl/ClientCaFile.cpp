// The trusted CA file and directory of client contexts, checked when set.
#include "pelion/ssl/ClientCaFile.h"

#include "pelion/core/Formatter.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/ssl/SslErrorText.h"
#include "pelion/system/ClearErrorQueue.h"
#include "pelion/system/SSLException.h"

#include <openssl/ssl.h>

#include <mutex>

namespace Pelion::Ssl {

namespace {

// Keeps one process-wide pair of CA file and directory. A new pair is first loaded into a
// throwaway context and stored only when that works, so a failed change leaves the earlier pair in
// force. Each client context copies the pair out while it is built and loads it into its own trust
// store.
struct Setting {
   std::mutex lock;
   std::string caFile;
   std::string caDir;
};

Setting& TheSetting() {
   static Setting setting;
   return setting;
}

} // namespace

void LoadVerifyLocations(SSL_CTX* ctx, const std::string& caFile, const std::string& caDir) {
   if (caFile.empty() && caDir.empty()) {
      return;
   }
   ClearErrorQueue();
   // The library takes null, not an empty string, for an absent location: with "ca.pem" and no
   // directory the call gets "ca.pem" and null.
   if (SSL_CTX_load_verify_locations(ctx, caFile.empty() ? nullptr : caFile.c_str(),
                                     caDir.empty() ? nullptr : caDir.c_str()) != 1) {
      throw SSLException(FormatString("Cannot load the CA file '%1' (directory '%2'): %3", caFile,
                                      caDir, TakeErrorText("no certificate found")));
   }
}

void SetClientCaFile(const std::string& caFile, const std::string& caDir) {
   SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
   if (probe == nullptr) {
      throw SSLException(TakeErrorText("Cannot create a TLS context"));
   }
   try {
      LoadVerifyLocations(probe, caFile, caDir);
   } catch (...) {
      SSL_CTX_free(probe);
      throw;
   }
   SSL_CTX_free(probe);
   Setting& setting = TheSetting();
   // Taken only after the load, so file access never holds up a reader; one lock over both
   // assignments keeps file and directory a matching pair.
   std::lock_guard<std::mutex> hold(setting.lock);
   setting.caFile = caFile;
   setting.caDir = caDir;
}

void GetClientCaFile(std::string& caFile, std::string& caDir) {
   Setting& setting = TheSetting();
   std::lock_guard<std::mutex> hold(setting.lock);
   caFile = setting.caFile;
   caDir = setting.caDir;
}

} // namespace Pelion::Ssl
