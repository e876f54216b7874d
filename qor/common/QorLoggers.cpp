// Module loggers by name and the log set-up of early initialisation.
#include "qor/common/QorLoggers.h"

#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "qor/common/QorConfig.h"

#include <map>
#include <mutex>

namespace {

using Pelion::Ref;
using Pelion::Service::Logger;

std::mutex loggersLock;
// Held for the life of the process: loggers are handed out as plain pointers.
std::map<std::string, Ref<Logger>>& Loggers() {
   static auto* loggers = new std::map<std::string, Ref<Logger>>();
   return *loggers;
}

// Early initialisation runs on the main thread before any other thread exists.
bool loggingInitialized = false;

} // namespace

Logger* QorGetModuleLogger(const std::string& name) {
   std::lock_guard<std::mutex> hold(loggersLock);
   Ref<Logger>& logger = Loggers()[name];
   if (!logger) {
      Pelion::Service::CreateLogger(Pelion::Service::GetDefaultLogger(), name.c_str(), logger);
   }
   return logger.Get();
}

bool Qord_InitLogging(const std::string& /*serviceName*/) {
   if (loggingInitialized) {
      return true;
   }
   QorConfig::CreateLock();
   const std::string levelName = QorConfig::GetString("log.level", "info");
   Logger* defaultLogger = Pelion::Service::GetDefaultLogger();
   if (!defaultLogger->SetLevelByName(levelName)) {
      defaultLogger->SetLevelByName("info");
      QorConfig::SetString("log.level", "info");
   }
   for (size_t i = 0; i < QorModuleLoggerCount; ++i) {
      QorGetModuleLogger(QorModuleLoggerNames[i]);
   }
   loggingInitialized = true;
   return true;
}
