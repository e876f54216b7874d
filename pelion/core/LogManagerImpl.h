// The log manager: level rules and the registrations of loggers by name.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/LogManager.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Pelion::Service {

class Logger;

struct LevelRule {
   std::string loggerName;
   std::string levelName;
   bool prefix;
};

// The logger is not owned: it ends its registration when it is destroyed.
struct LoggerRegistration {
   std::string loggerName;
   Logger* logger;
   std::string levelName;
};

// Rules and registrations are guarded by the object's own mutex; levels of loggers change only
// under it.
class LogManagerImpl : public virtual LogManager, public System::LockableObjectImpl {
public:
   void SetLevel(const std::string& loggerName, const std::string& levelName, bool prefix) override;
   void Configure(Config* config) override;
   void GetLoggerLevels(const std::string& prefix, LevelList& out) override;

   // Applies the last matching rule, records the logger and makes this its manager.
   void RegisterLogger(Logger* logger);
   // False when this logger was not registered.
   bool UnregisterLogger(Logger* logger);

private:
   // The level name of the last matching rule, "" when none matches.
   std::string FindRuleLevel(const std::string& loggerName) const;

   std::vector<LevelRule> rules;
   // Several loggers may share a name.
   std::unordered_multimap<std::string, LoggerRegistration> registrations;
};

} // namespace Pelion::Service
