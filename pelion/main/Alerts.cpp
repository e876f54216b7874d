// Alerts: their settings, the alert log, the history and raising one.
#include "pelion/main/Alerts.h"

#include "pelion/core/Backtrace.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "pelion/core/FormatArg.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogManager.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/File.h"
#include "pelion/system/LiveCore.h"

#include <map>

namespace Pelion::Service {

namespace {

void LogTo(Logger* logger, const std::string& alert) {
   if (logger != nullptr && logger->level >= kLogError) {
      Log(logger, kLogError, "%1", alert);
   }
}

} // namespace

void Alerts::Initialize(const Config::View& root, const RolloverFileLogWriterBuilder& buildWriter) {
   bool logEnabled = false;
   try {
      root.GetBool("alert/log/enabled", logEnabled);
      root.GetBool("alert/history/enabled", historyEnabled);
      root.GetInt("alert/history/size", historySize);
      root.GetBool("alert/generateCoreDump", generateCoreDump);
   } catch (const Exception& e) {
      Log(GetDefaultLogger(), kLogError,
          "InitializeAlerts: Failed to read from the config file. Exception: %1",
          FormatArg::WithBacktrace(&e));
   }
   if (historySize < 0) {
      Log(GetDefaultLogger(), kLogError,
          "InitializeAlerts: Got bogus history size from config file: %1", historySize);
      historySize = 0;
   }
   if (historySize == 0) {
      historyEnabled = false;
   }
   if (historyEnabled) {
      System::GetSystemFactory()->CreateMutex(historyMutex);
   }
   if (logEnabled) {
      InitializeAlertLog(root, buildWriter);
   }
}

void Alerts::InitializeAlertLog(const Config::View& root,
                                const RolloverFileLogWriterBuilder& buildWriter) {
   std::string name;
   std::string directory;
   int32_t maxFileSize = 1048576;
   int32_t maxFileNum = 5;
   std::string fileLevel = "trivia";
   std::string fileMode;
   try {
      root.GetString("log/name", name);
      root.GetString("log/directory", directory);
      root.GetString("alert/log/directory", directory);
      root.GetInt("alert/log/maxFileSize", maxFileSize);
      root.GetInt("alert/log/maxFileNum", maxFileNum);
      root.GetString("alert/log/fileLevel", fileLevel);
      root.GetString("alert/log/fileMode", fileMode);
   } catch (const Exception& e) {
      Log(GetDefaultLogger(), kLogError,
          "InitializeAlerts: Failed to read alert log parameters from config file.Exception: %1",
          FormatArg::WithBacktrace(&e));
   }
   name += "-alert";

   Ref<System::File> dir;
   System::GetSystemFactory()->CreateFile(directory, dir);
   if (!dir->Exists() && !dir->CreateDirectory(true)) {
      Log(GetDefaultLogger(), kLogError, "Failed to create alert log dir.");
      return;
   }
   std::string errorText = "Failed to create alert log";
   Ref<LogWriter> writer;
   buildWriter(directory, name, maxFileSize, maxFileNum, fileLevel, fileMode, errorText, writer);
   // An output must never hold a null writer: without one there is no alert log.
   if (!writer) {
      return;
   }
   std::map<std::string, Ref<LogWriter>> writers{{"alert", writer}};
   CreateRootLogger(writers, "Alert", GetDefaultLogManager(), alertLogger);
}

void Alerts::Raise(const char* text, const char* file, int32_t line) {
   if (generateCoreDump) {
      System::WriteLiveCore();
   }
   Ref<System::Backtrace> backtrace;
   System::GetSystemFactory()->CreateBacktrace(backtrace);
   const std::string alert =
       FormatString("Alert:%1@ %2:%3\nBacktrace:\n%4", text, file, line, backtrace);
   LogTo(GetDefaultLogger(), alert);
   LogTo(alertLogger.Get(), alert);
   if (!historyEnabled || !historyMutex) {
      return;
   }
   std::string entry =
       "[" + System::DateTime::FormatDateTimeMs(System::DateTime::LocalNow()) + "] " + alert;
   System::MutexLocker lock(*historyMutex);
   if (history.size() >= static_cast<size_t>(historySize)) {
      history.pop_front();
   }
   history.push_back(std::move(entry));
}

void Alerts::GetHistory(std::vector<std::string>& out) const {
   out.clear();
   if (!historyMutex) {
      return;
   }
   System::MutexLocker lock(*historyMutex);
   out.assign(history.begin(), history.end());
}

Alerts& GetAlerts() {
   // Never destroyed: alerts may be raised while the process exits.
   static Alerts* const alerts = new Alerts();
   return *alerts;
}

void InitializeAlerts(const Config::View& root, const RolloverFileLogWriterBuilder& buildWriter) {
   GetAlerts().Initialize(root, buildWriter);
}

void RaiseAlert(const char* text, const char* file, int32_t line) {
   GetAlerts().Raise(text, file, line);
}

} // namespace Pelion::Service
