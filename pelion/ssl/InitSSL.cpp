// Loading the TLS library from the directory the configuration names.
#include "pelion/ssl/InitSSL.h"

#include "lib/ssl/ssl.h"
#include "pelion/core/Formatter.h"
#include "pelion/main/App.h"
#include "pelion/system/SSLException.h"

#include <dlfcn.h>

#include <mutex>

namespace Pelion {

namespace {

const char* const kLibDirKey = "pelion/ssl/libdir";

std::mutex& InitLock() {
   static std::mutex lock;
   return lock;
}

std::string ConfiguredDirectory() {
   std::string dir;
   if (!Service::IsAppInitialized()) {
      return dir;
   }
   Service::Config* config = Service::GetApp()->GetConfig();
   Ref<Service::Config::View> root;
   if (config != nullptr) {
      config->GetRootView(root);
   }
   if (root) {
      root->GetString(kLibDirKey, dir);
   }
   return dir;
}

} // namespace

void InitSSL() {
   if (SSL_IsLoaded()) {
      return;
   }
   Ssl::InitSSLFromDirectory(ConfiguredDirectory());
}

namespace Ssl {

void InitSSLFromDirectory(const std::string& libDir) {
   std::lock_guard<std::mutex> hold(InitLock());
   if (SSL_IsLoaded()) {
      return;
   }
   const char* dir = libDir.empty() ? nullptr : libDir.c_str();
   // The loader stops the process when it finds nothing; look first, so that the caller gets
   // an exception instead. The search opens the pair on success: give it back, the loader
   // opens it again.
   void* crypto = nullptr;
   void* tls = nullptr;
   if (!SSLOpenLibraries(dir != nullptr ? dir : "/usr/lib/zembla", true, &crypto, &tls)) {
      throw SSLException(FormatString("Failed to load the TLS libraries; libdir is %1",
                                      dir != nullptr ? libDir : std::string("(default)")));
   }
   dlclose(tls);
   dlclose(crypto);
   SSLLoadSharedLibraries(nullptr, dir);
}

} // namespace Ssl

} // namespace Pelion
