// The log manager: level rules and the registrations of loggers by name.
#include "pelion/core/LogManagerImpl.h"

#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/StringUtil.h"

#include <algorithm>

namespace Pelion::Service {

using StringUtil::StartsWith;

// Keeps level rules and logger registrations in step under one mutex. SetLevel stores a rule and
// pushes it to the loggers already registered, Configure feeds it from configuration entries, and
// RegisterLogger looks the rules up for a newcomer through FindRuleLevel. That lookup runs to the
// end instead of stopping at the first match, so the latest rule wins; its caller must hold the
// lock.
std::string LogManagerImpl::FindRuleLevel(const std::string& loggerName) const {
   std::string found;
   for (const LevelRule& rule : rules) {
      if (rule.prefix ? StartsWith(loggerName, rule.loggerName) : loggerName == rule.loggerName) {
         found = rule.levelName;
      }
   }
   return found;
}

// Lookup and insertion share one hold of the lock: a rule set between them would be missed by the
// lookup and would not find the logger to change.
void LogManagerImpl::RegisterLogger(Logger* logger) {
   System::MutexLocker locker(this);
   std::string levelName = FindRuleLevel(logger->GetName());
   if (!levelName.empty()) {
      logger->SetLevelByName(levelName);
   } else {
      levelName = logger->GetLevelName();
   }
   registrations.emplace(logger->GetName(),
                         LoggerRegistration{logger->GetName(), logger, levelName});
   logger->SetLogManager(this);
}

bool LogManagerImpl::UnregisterLogger(Logger* logger) {
   System::MutexLocker locker(this);
   auto [first, last] = registrations.equal_range(logger->GetName());
   for (auto it = first; it != last; ++it) {
      // The name may lead to several loggers, so the pointer decides which entry goes.
      if (it->second.logger == logger) {
         registrations.erase(it);
         return true;
      }
   }
   return false;
}

void LogManagerImpl::SetLevel(const std::string& loggerName, const std::string& levelName,
                              bool prefix) {
   if (levelName.empty()) {
      return;
   }
   System::MutexLocker locker(this);
   if (prefix) {
      // A prefix rule supersedes every rule it covers, exact or prefix.
      std::erase_if(rules, [&](const LevelRule& rule) {
         // Prefix "net" drops the rules for "net" and "net.http" but keeps "ne" and "web".
         return rule.loggerName.size() >= loggerName.size() &&
                StartsWith(rule.loggerName, loggerName);
      });
   } else {
      // A prefix rule of the same name stays. Since an exact rule replaces its predecessor here,
      // there is at most one to find.
      auto same = std::find_if(rules.begin(), rules.end(), [&](const LevelRule& rule) {
         return !rule.prefix && rule.loggerName == loggerName;
      });
      if (same != rules.end()) {
         rules.erase(same);
      }
   }
   // Appending ranks the rule above the remaining ones: after prefix "net" at info, then exact
   // "net.http" at trivia, "net.http" gets trivia and "net.dns" info.
   rules.push_back({loggerName, levelName, prefix});

   std::vector<Logger*> matched;
   auto apply = [&](LoggerRegistration& registration) {
      registration.levelName = levelName;
      matched.push_back(registration.logger);
   };
   if (prefix) {
      for (auto& [name, registration] : registrations) {
         if (StartsWith(name, loggerName)) {
            apply(registration);
         }
      }
   } else {
      auto [first, last] = registrations.equal_range(loggerName);
      for (auto it = first; it != last; ++it) {
         apply(it->second);
      }
   }
   for (Logger* logger : matched) {
      // A quiet logger was silenced on purpose; only a new registration overrides that.
      if (logger->level != kLogQuiet) {
         logger->SetLevelByName(levelName);
      }
   }
}

// Entries take effect in the order the view lists them. The lock is taken per entry, not across
// the loop, so other threads can see part of the rules applied.
void LogManagerImpl::Configure(Config* config) {
   if (config == nullptr) {
      return;
   }
   Ref<Config::View> root;
   config->GetRootView(root);
   std::vector<std::string> paths;
   root->GetChildrenNamed("", "level", paths);
   for (const std::string& path : paths) {
      std::string loggerName;
      std::string levelName;
      if (!root->GetString(path + "/logName", loggerName) ||
          !root->GetString(path + "/logLevel", levelName)) {
         continue;
      }
      bool prefix = false;
      root->GetBool(path + "/prefix", prefix);
      SetLevel(loggerName, levelName, prefix);
   }
}

void LogManagerImpl::GetLoggerLevels(const std::string& prefix, LevelList& out) {
   out.clear();
   {
      System::MutexLocker locker(this);
      for (const auto& [name, registration] : registrations) {
         if (StartsWith(name, prefix)) {
            out.emplace_back(name, registration.levelName);
         }
      }
   }
   // Sorts the caller's copy after the lock is released; the hash map gives no useful order.
   std::sort(out.begin(), out.end(),
             [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The initialiser runs once even when threads race here; if it throws, the next call tries again.
LogManager* GetDefaultLogManager() {
   static LogManager* const manager = []() -> LogManager* {
      try {
         // Never released: loggers registered at any time, up to the end, rely on it.
         return Ref<LogManagerImpl>(new LogManagerImpl()).Detach();
      } catch (...) {
         throw Exception("Failed to initialize the default log manager");
      }
   }();
   return manager;
}

} // namespace Pelion::Service
