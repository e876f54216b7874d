// The order of the log set-up, the replay of the early log ring and the fast-path choice.
#include "pelion/main/LogSetUp.h"

#include "pelion/core/Config.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogLineSettings.h"
#include "pelion/core/LogManager.h"
#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/TypeName.h"
#include "pelion/main/LogSetUpSteps.h"
#include "pelion/system/BacktraceSettings.h"

#include <typeinfo>

namespace Pelion::Service {

void AppendLogSetUpError(std::string& errors, const Exception& e) {
   errors += "\nException: ";
   errors += GetTypeName(typeid(e));
   errors += e.what();
}

void DumpEarlyLogs(Logger* logger, int32_t level) {
   LogOutput* output = logger->GetOutput();
   Ref<LogWriter> early;
   if (!output->RemoveWriter("EarlyInit", early)) {
      return;
   }
   if (logger->level >= kLogVerbose) {
      Log(logger, kLogVerbose, "Dumping early logs:");
   }
   std::string text;
   {
      early->Lock();
      ScopeExitGuard unlock([&] { early->Unlock(); });
      text = early->ToString();
   }
   if (text.empty()) {
      return;
   }
   const std::string piece = "\n------ Early init logs start --------\n" + text +
                             "\n------ Early init logs end   --------\n";
   output->Lock();
   ScopeExitGuard unlock([&] { output->Unlock(); });
   output->Write(level, piece.data(), static_cast<int32_t>(piece.size()));
}

void ReadFastPathSetting(const Config::View& root, Logger* logger, std::string& errors) {
   bool useFastPath = logger->level <= kLogInfo;
   ReadGuarded(errors, [&] { root.GetBool("log/useFastPath", useFastPath); });
   SetUseFastPath(useFastPath);
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, "Logging uses fast path: %1", useFastPath);
   }
}

void SetUpLogging(Config* config, Ref<LogManager>& logManager, Ref<Logger>& logger) {
   SetUpLogging(config, GetDefaultLogger(), GetDefaultLogManager(), logManager, logger);
}

void SetUpLogging(Config* config, Logger* rootLogger, LogManager* manager,
                  Ref<LogManager>& logManager, Ref<Logger>& logger) {
   Ref<Config::View> root;
   config->GetRootView(root);
   std::string errors;

   std::string levelText;
   std::string directory;
   std::string name;
   bool hasName = false;
   bool useOldLogPrefix = false;
   ReadGuarded(errors, [&] {
      root->GetString("log/level", levelText);
      root->GetString("log/directory", directory);
      hasName = root->GetString("log/name", name);
      root->GetBool("log/useOldLogPrefix", useOldLogPrefix);
   });
   // The old prefix carries no component, so the name only names the files then.
   if (hasName && !useOldLogPrefix) {
      SetComponentName(name);
   }
   SetUseOldLogPrefix(useOldLogPrefix);
   System::BacktraceSettings backtraceSettings = System::GetBacktraceSettings();
   backtraceSettings.componentName = &GetComponentName;
   System::SetBacktraceSettings(backtraceSettings);

   logManager = manager;
   LogOutput& output = *rootLogger->GetOutput();
   CreateFileLogOutput(*root, directory, name, errors, output);
   CreateConsoleLogOutput(*root, errors, output);
   CreateSyslogLogOutput(*root, errors, output);
   CreateAlternateLogs(*root, directory, name, errors, output);
   DumpEarlyLogs(rootLogger, kLogInfo);

   if (!rootLogger->SetLevelByName(levelText)) {
      rootLogger->level = kLogInfo;
      Log(rootLogger, kLogWarning, "Unrecognized log/level '%1' using 'info'", levelText);
   }
   LogManager::LevelList registered;
   manager->GetLoggerLevels("", registered);
   for (const auto& entry : registered) {
      manager->SetLevel(entry.first, levelText, false);
   }
   ReadFastPathSetting(*root, rootLogger, errors);
   if (!errors.empty() && rootLogger->level >= kLogWarning) {
      Log(rootLogger, kLogWarning, "Encountered errors while reading log parameters: %1", errors);
   }
   logger = rootLogger;
   // Last, so that the configuration's own level rules win over "log/level".
   manager->Configure(config);
}

} // namespace Pelion::Service
