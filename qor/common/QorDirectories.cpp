// The process's directories and its immediate exit and sleep.
#include "qor/common/QorDirectories.h"

#include "pelion/authorize/DefaultLogDirectory.h"
#include "pelion/authorize/UserDirectoryPosix.h"
#include "pelion/core/Config.h"
#include "pelion/core/ProcessExit.h"
#include "pelion/core/Thread.h"
#include "pelion/main/App.h"
#include "qor/common/QorConfig.h"

#include <mutex>

namespace {

std::mutex directoryLock;
// Returns a reference to the shared string, so callers must hold directoryLock for as long as they
// use it. The string is never deleted and can still be read while static objects are being
// destroyed.
std::string& ConfigDirectory() {
   static auto* directory = new std::string("/etc/zembla/");
   return *directory;
}

} // namespace

void Qord_SetConfigDirectory(const std::string& directory) {
   std::lock_guard<std::mutex> hold(directoryLock);
   ConfigDirectory() = directory;
   // "/srv/conf" is stored as "/srv/conf/", which lets Qord_GetConfigFilePath simply append a
   // name.
   if (!directory.empty() && directory.back() != '/') {
      ConfigDirectory() += '/';
   }
}

std::string Qord_GetConfigDirectory() {
   std::lock_guard<std::mutex> hold(directoryLock);
   // The copy is made before the guard lets go of the lock.
   return ConfigDirectory();
}

std::string Qord_GetConfigFilePath(const std::string& relativeName) {
   return Qord_GetConfigDirectory() + relativeName;
}

std::string Qord_GetEtcFilePath(const std::string& name) {
   return "/etc/zembla/" + name;
}

std::string Qord_GetInstallDirectory() {
   return "/opt/zembla/kel/kel/";
}

std::string Qord_GetLogDirectory() {
   // The option is read only once the application is initialised; before that, or when it is
   // empty, the default below answers.
   if (Pelion::Service::IsAppInitialized()) {
      std::string directory = QorConfig::GetString("log.directory");
      if (!directory.empty()) {
         return directory;
      }
   }
   return Pelion::Authorize::GetDefaultLogDirectory("kel");
}

void Qord_Exit(int32_t status) {
   Pelion::System::ExitImmediately(status);
}

void Qord_Sleep(int32_t milliseconds) {
   // Widened before multiplying: 3,000,000 ms becomes 3,000,000,000, which does not fit 32 bits.
   Pelion::System::GetCurrentThread()->Sleep(int64_t(milliseconds) * 1000);
}

bool Qord_CreateUserDirectory(Pelion::Ref<Pelion::Authorize::UserDirectory>& out) {
   const std::string principal = QorConfig::GetString("auth.defaultPrincipal", "root");
   // GetBool takes the default first and the key second, the other way round from GetString above.
   const bool isGroup = QorConfig::GetBool(false, "auth.defaultPrincipalIsGroup");
   out = new Pelion::Authorize::UserDirectoryPosix(principal, isGroup);
   return true;
}

void Qord_GetAdminGroupInfo(const Pelion::Authorize::UserDirectory& directory,
                            Pelion::Authorize::PrincipalInfo& out) {
   // The `true` asks for a group rather than a user of that name.
   directory.LookUp("root", true, out);
}
