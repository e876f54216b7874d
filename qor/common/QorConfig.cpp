// Typed configuration reads under the process-wide configuration lock.
#include "qor/common/QorConfig.h"

#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/RWLock.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/App.h"
#include "qor/common/QorLoggers.h"

#include <atomic>

namespace QorConfig {

namespace {

using Pelion::Ref;
using Pelion::Service::Config;

// Reads and writes settings by dotted key: the key becomes a slash path, the configuration lock is
// taken, and a fresh root view of the current configuration is asked for the value. Typed reads
// fall back to the caller's default, with a warning when the text does not parse. SetString holds
// the lock exclusively through the save. This pointer overrides the application's configuration
// while it is not null; being atomic, it is read and swapped without the lock.
std::atomic<Config*> installedConfig{nullptr};

// Made once and never replaced, so no reader can hold a lock that goes away.
Pelion::System::RWLock& ConfigLock() {
   static Ref<Pelion::System::RWLock> lock = [] {
      Ref<Pelion::System::RWLock> made;
      Pelion::System::GetSystemFactory()->CreateRWLock(1, made);
      return made;
   }();
   return *lock;
}

// Releases the lock on every exit, including when GetConfig throws because there is no
// configuration.
class ReadHold {
public:
   ReadHold() { ConfigLock().LockRead(); }
   ~ReadHold() { ConfigLock().Unlock(); }
   ReadHold(const ReadHold&) = delete;
   ReadHold& operator=(const ReadHold&) = delete;
};

class WriteHold {
public:
   WriteHold() { ConfigLock().LockWrite(); }
   ~WriteHold() { ConfigLock().Unlock(); }
   WriteHold(const WriteHold&) = delete;
   WriteHold& operator=(const WriteHold&) = delete;
};

// Call it with the configuration lock held, as the view is then read under the same hold.
void RootView(Ref<Config::View>& out) {
   GetConfig()->GetRootView(out);
}

void WarnInvalid(const char* message, const std::string& key) {
   Pelion::Service::Logger* logger = QorGetModuleLogger("qorCommon");
   if (logger->level >= Pelion::Service::kLogWarning) {
      Pelion::Service::Log(logger, Pelion::Service::kLogWarning, message, key);
   }
}

// Text of blanks alone gives an empty string. For "  true\n" the first kept position is 2 and the
// last is 5, so 5 - 2 + 1 = 4 characters are taken.
std::string TrimBlanks(const std::string& text) {
   const char* blanks = " \t\r\n";
   size_t first = text.find_first_not_of(blanks);
   if (first == std::string::npos) {
      return std::string();
   }
   return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

// Brackets do not nest: a second "[" inside a run changes nothing and the first "]" ends it, so
// "a[b[c].d]" becomes "a[b[c]/d]".
std::string ToConfigPath(const std::string& key) {
   std::string path = key;
   bool protectedRun = false;
   for (char& c : path) {
      if (protectedRun) {
         protectedRun = c != ']';
      } else if (c == '[') {
         protectedRun = true;
      } else if (c == '.') {
         c = '/';
      }
   }
   return path;
}

int64_t GetLong(int64_t defaultValue, const std::string& key) {
   const std::string path = ToConfigPath(key);
   // Starts as the default, so a setting that is absent leaves the default in place.
   int64_t value = defaultValue;
   ReadHold hold;
   Ref<Config::View> view;
   RootView(view);
   try {
      view->GetInt64(path, value);
   } catch (const Pelion::NumberFormatException&) {
      WarnInvalid("[QorConfig] Invalid long property: %1", key);
      // Returns the default itself rather than `value`, so the result does not depend on what the
      // failed read left there.
      return defaultValue;
   }
   return value;
}

bool GetBool(bool defaultValue, const std::string& key) {
   const std::string path = ToConfigPath(key);
   std::string text;
   {
      // The block ends the hold before the text is judged, so a warning is logged without the
      // lock.
      ReadHold hold;
      Ref<Config::View> view;
      RootView(view);
      // An absent setting gives the default silently; only a present but unusable one is warned
      // about.
      if (!view->GetString(path, text)) {
         return defaultValue;
      }
   }
   // The view's own boolean reading ignores case; these settings do not.
   const std::string trimmed = TrimBlanks(text);
   if (trimmed == "true") {
      return true;
   }
   if (trimmed == "false") {
      return false;
   }
   // Reached for "True", "1" or a blank text, for example.
   WarnInvalid("[QorConfig] Invalid boolean property: %1", key);
   return defaultValue;
}

std::string GetString(const std::string& key, const std::string& defaultValue) {
   const std::string path = ToConfigPath(key);
   std::string value = defaultValue;
   ReadHold hold;
   Ref<Config::View> view;
   RootView(view);
   view->GetString(path, value);
   return value;
}

// Turns a null default into an empty string, since building a std::string from a null pointer is
// undefined.
std::string GetString(const std::string& key, const char* defaultValue) {
   return GetString(key, std::string(defaultValue == nullptr ? "" : defaultValue));
}

std::string GetString(const std::string& key) {
   return GetString(key, std::string());
}

void SetString(const std::string& key, const std::string& value) {
   const std::string path = ToConfigPath(key);
   // Covers both the change and the save, so readers wait for both and two writers cannot
   // interleave their saves.
   WriteHold hold;
   Config* config = GetConfig();
   Ref<Config::View> view;
   config->GetRootView(view);
   view->SetString(path, value);
   config->Save();
}

void CreateLock() {
   ConfigLock();
}

// An installed configuration wins even when the application has one. With neither, it throws
// instead of returning null, so callers use the result unchecked.
Config* GetConfig() {
   if (Config* config = installedConfig.load()) {
      return config;
   }
   Pelion::Service::App* app = Pelion::Service::GetApp();
   Config* config = app == nullptr ? nullptr : app->GetConfig();
   if (config == nullptr) {
      throw Pelion::NotInitializedException("[QorConfig] No configuration");
   }
   return config;
}

// The swap is one atomic step. A null result means the application's configuration was in use, and
// passing the result back restores the earlier state. A read already under way may still be using
// the replaced object.
Config* SetConfig(Config* config) {
   return installedConfig.exchange(config);
}

} // namespace QorConfig
