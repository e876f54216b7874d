// The registry of loggers by name and the level rules that apply to them.
#pragma once

#include "pelion/core/Object.h"

#include <string>
#include <utility>
#include <vector>

namespace Pelion::Service {

class Config;

// Level rules name a logger exactly or by prefix; they apply to registered loggers at once
// and to every logger registered later, the last matching rule winning. Thread safe.
class LogManager : public virtual Object {
public:
   // (logger name, level name)
   using LevelList = std::vector<std::pair<std::string, std::string>>;

   // Adds the rule and applies it to the registered loggers, except those at quiet. An empty
   // level name does nothing; an unknown one is kept but changes no level.
   virtual void SetLevel(const std::string& loggerName, const std::string& levelName,
                         bool prefix) = 0;
   // Adds the rules of the root's "level" entries ("logName", "logLevel", "prefix"); a null
   // configuration does nothing.
   virtual void Configure(Config* config) = 0;
   // Registered loggers whose name starts with the prefix, sorted by name.
   virtual void GetLoggerLevels(const std::string& prefix, LevelList& out) = 0;
};

// The process's manager, made on first use and kept for the life of the process.
LogManager* GetDefaultLogManager();

} // namespace Pelion::Service
