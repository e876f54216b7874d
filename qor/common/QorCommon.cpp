// The shared runtime's start-up services.
#include "qor/common/QorCommon.h"

#include "lib/log/panic.h"
#include "lib/ssl/ssl.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/RWLock.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/crypto/Certificate.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/main/App.h"
#include "pelion/main/AppInfo.h"
#include "pelion/ssl/InitSSL.h"
#include "pelion/system/ThreadHooks.h"
#include "pelion/xml/XMLParseException.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorCrypt.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorThreadData.h"
#include "qor/common/QorVersions.h"

#include <mutex>

namespace {

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::Log;
using Pelion::Service::Logger;

// Set during early initialisation on the main thread, read later from any thread.
std::mutex stateLock;
// Empty means that no directory was given, and certificate files are then looked up under the
// configuration directory.
std::string sslDirectory;
// Empty until first set; after that the first value stays for the life of the process.
std::string defaultTovanVersion;

// Made on first use rather than while the library loads, because it needs the system factory. The
// language guarantees that only one thread runs the initialiser of a local static.
Pelion::System::RWLock& ContextLock() {
   static Ref<Pelion::System::RWLock> lock = [] {
      Ref<Pelion::System::RWLock> made;
      Pelion::System::GetSystemFactory()->CreateRWLock(1, made);
      return made;
   }();
   return *lock;
}
// Both contexts and the certificate string below are read and written under ContextLock.
Ref<Pelion::Ssl::SSLContext> serviceContext;
Ref<Pelion::Ssl::SSLContext> clientContext;
std::string clientCertificateString;

// Guards the decrypter, the encrypter and the thumbprint, which belong to one key and certificate
// and must change together.
std::mutex certificateLock;
Ref<QorDecrypterAsym> decrypter;
Ref<QorEncrypterAsym> encrypter;
std::string certificateThumbprint;

// Chosen over the template below when there are no arguments, as a plain function wins over an
// equally good template.
void LogAt(Logger* logger, int32_t level, const char* message) {
   if (logger->level >= level) {
      Log(logger, level, message);
   }
}

template <typename... Args>
void LogAt(Logger* logger, int32_t level, const char* format, const Args&... args) {
   if (logger->level >= level) {
      Log(logger, level, format, args...);
   }
}

// The parameter must stay a reference: passed by value, the shared variable would be copied before
// the lock is taken. The returned copy holds its own reference, so the context stays usable after
// a later call replaces the shared one.
Ref<Pelion::Ssl::SSLContext> CurrentContext(const Ref<Pelion::Ssl::SSLContext>& context) {
   ContextLock().LockRead();
   Ref<Pelion::Ssl::SSLContext> copy = context;
   ContextLock().Unlock();
   return copy;
}

} // namespace

bool Qord_InitPelion(Pelion::Service::Config* config, const std::string& path) {
   Logger* logger = Pelion::Service::GetDefaultLogger();
   try {
      Ref<Pelion::Service::AppInfo> info(
          new Pelion::Service::AppInfo("Zembla Kelvane", KEL_PRODUCT_VERSION, KEL_BUILD_NUMBER));
      Pelion::Service::SetProductStateFromAppInfo(*info);
      // Installed before the application starts, so the hooks are already in place for any thread
      // that the start creates.
      Pelion::System::AddThreadHooks(QorThreadData::Create, QorThreadData::Destroy);
      Pelion::Service::InitAppFromFile(config, path);
      // Makes the lock now, while start-up is still in this call, instead of on whichever thread
      // reads a setting first.
      QorConfig::CreateLock();
      std::string logDirectory;
      Ref<Pelion::Service::Config::View> root;
      QorConfig::GetConfig()->GetRootView(root);
      root->GetString("log/directory", logDirectory);
      LogAt(logger, kLogInfo, "Log path: %1", logDirectory);
      // An empty text selects the built-in version. A caller wanting another default has to set it
      // before this function runs, since later calls change nothing.
      Qord_SetDefaultTovanVersion("");
      return true;
   } catch (const Pelion::Xml::XMLParseException& e) {
      LogAt(logger, kLogError, "Failed reading %1. Line %2. %3", path, e.GetLine(), e.what());
   } catch (const Pelion::Exception& e) {
      LogAt(logger, kLogError, "Failed reading %1: %2", path, e.what());
   }
   return false;
}

void Qord_SetDefaultTovanVersion(const std::string& version) {
   std::lock_guard<std::mutex> hold(stateLock);
   // The first call wins even with an empty text: after "" the stored version is no longer empty,
   // so a later explicit version is ignored.
   if (defaultTovanVersion.empty()) {
      defaultTovanVersion = version.empty() ? kQordTovanVersion11 : version;
   }
}

std::string Qord_GetDefaultTovanVersion() {
   std::lock_guard<std::mutex> hold(stateLock);
   return defaultTovanVersion;
}

void Qord_InitSSL(const std::string& directory) {
   QorGetModuleLogger("QorProfiler");
   // An empty argument keeps a directory stored earlier.
   if (!directory.empty()) {
      std::lock_guard<std::mutex> hold(stateLock);
      sslDirectory = directory;
   }
   Logger* logger = Pelion::Service::GetDefaultLogger();
   LogAt(logger, kLogInfo, "Initializing SSL");
   try {
      Pelion::InitSSL();
      SSLLoadSharedLibraries();
   } catch (const Pelion::Exception& e) {
      LogAt(logger, kLogError, "Failed to initialize SSL: %1", e.what());
   }
   for (const char* name : {"CryptUtil", "CryptHelper", "QorMutex"}) {
      QorGetModuleLogger(name);
   }
}

// With the default prefix and the directory "/opt/tls", the key path is "/opt/tls/tlx.key". With
// no directory, "ssl/tlx.key" is resolved under the configuration directory.
std::string Qord_CertificateFilePath(bool isKey) {
   const std::string name =
       QorConfig::GetString("qord.cert.prefix.ssl", "tlx") + (isKey ? ".key" : ".crt");
   std::string directory;
   {
      // The directory is copied out, so the path is built without holding stateLock.
      std::lock_guard<std::mutex> hold(stateLock);
      directory = sslDirectory;
   }
   return directory.empty() ? Qord_GetConfigFilePath("ssl/" + name) : directory + "/" + name;
}

void Qord_InitSSLContexts() {
   // Creates the lock before any file is read; the returned reference is not needed yet.
   ContextLock();
   Logger* logger = Pelion::Service::GetDefaultLogger();
   LogAt(logger, kLogInfo, "Creating SSL Contexts");
   try {
      Ref<Pelion::Crypto::PrivateKey> key;
      Pelion::Crypto::ReadPrivateKeyFile(Qord_CertificateFilePath(true), "", key);
      Ref<Pelion::Crypto::Certificate> cert;
      Pelion::Crypto::ReadCertificateFile(Qord_CertificateFilePath(false), "", cert);
      Ref<Pelion::Crypto::KeyStore> keyStore;
      Pelion::Crypto::CreateKeyStore(key.Get(), cert.Get(), {}, keyStore);
      // Both contexts are built in local variables, outside the lock, so the slow work does not
      // hold up readers and they wait only for two assignments.
      Ref<Pelion::Ssl::SSLContext> service;
      // The flag separates the two roles: true for the service side, false for the client side.
      // Both present the same key and certificate.
      Pelion::Ssl::CreateSSLContext(keyStore.Get(), true, service);
      Ref<Pelion::Ssl::SSLContext> client;
      Pelion::Ssl::CreateSSLContext(keyStore.Get(), false, client);
      ContextLock().LockWrite();
      serviceContext = service;
      clientContext = client;
      ContextLock().Unlock();
   } catch (const Pelion::Exception& e) {
      LogAt(logger, kLogError, "Failed to initialize the SSL context: %1", e.what());
      Panic("Failed to initialize the SSL context.");
   }
}

Ref<Pelion::Ssl::SSLContext> Qord_GetSSLContext() {
   return CurrentContext(serviceContext);
}

Ref<Pelion::Ssl::SSLContext> Qord_GetClientSSLContext() {
   return CurrentContext(clientContext);
}

std::string Qord_GetClientCertificateString() {
   ContextLock().LockRead();
   std::string copy = clientCertificateString;
   ContextLock().Unlock();
   return copy;
}

// Changes only the text; the contexts already made are not rebuilt.
void Qord_SetClientCertificateString(const std::string& text) {
   ContextLock().LockWrite();
   clientCertificateString = text;
   ContextLock().Unlock();
}

bool Qord_InitCertificate() {
   // Held while the files are read, so a thumbprint request made meanwhile waits and then sees the
   // finished outcome.
   std::lock_guard<std::mutex> hold(certificateLock);
   try {
      // Both are made before either is kept, so a failure leaves the earlier pair whole.
      Ref<QorDecrypterAsym> newDecrypter(new QorDecrypterAsym(Qord_CertificateFilePath(true)));
      Ref<QorEncrypterAsym> newEncrypter(new QorEncrypterAsym(Qord_CertificateFilePath(false)));
      // Taken before the pair is stored, so an exception from reading the fingerprint leaves the
      // old thumbprint, decrypter and encrypter together.
      certificateThumbprint = newEncrypter->GetCertificate().GetFingerprint();
      decrypter = newDecrypter;
      encrypter = newEncrypter;
      return true;
   } catch (const Pelion::Exception& e) {
      LogAt(QorGetModuleLogger("qorCertificate"), kLogError,
            "[QordCertificate] Failed to read certificate: %1", e.what());
      return false;
   }
}

// Returns a copy made under the lock, so a later reload cannot change the text in the caller's
// hands.
std::string Qord_GetCertificateThumbprint() {
   std::lock_guard<std::mutex> hold(certificateLock);
   return certificateThumbprint;
}
