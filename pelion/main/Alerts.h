// Alerts: conditions important enough to be seen apart from the ordinary log.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Functor.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Pelion::Service {

// The application's builder of rolling log files (directory, base name, maximum size, maximum
// number of files, level name, file mode, error text, out writer), so the alert log rolls as
// the application's own logs do. It leaves `out` null when it makes no writer, appends the
// failures it tolerates to the error text and throws the others.
using RolloverFileLogWriterBuilder =
    Functor<void, const std::string&, const std::string&, int32_t, int32_t, const std::string&,
            const std::string&, std::string&, Ref<LogWriter>&>;

// Every alert is logged at error level on the default logger, also on the alert log when
// one is set up, and kept in a bounded history of the newest alerts, which a diagnostic dump
// or a debugger reads. Settings are read once, before alerts are expected; raising is thread
// safe.
class Alerts {
public:
   Alerts() = default;
   Alerts(const Alerts&) = delete;
   Alerts& operator=(const Alerts&) = delete;

   // Reads the "alert/" keys below `root`; configuration failures are logged and the keys
   // not read keep their defaults. Failures of the builder propagate.
   void Initialize(const Config::View& root, const RolloverFileLogWriterBuilder& buildWriter);
   // The text and the file are NUL-terminated. Failures of the loggers and of the backtrace
   // capture propagate.
   void Raise(const char* text, const char* file, int32_t line);
   // The history, oldest first; empty while there is none.
   void GetHistory(std::vector<std::string>& out) const;
   Logger* GetAlertLogger() const { return alertLogger.Get(); }

private:
   void InitializeAlertLog(const Config::View& root,
                           const RolloverFileLogWriterBuilder& buildWriter);

   Ref<Logger> alertLogger;
   std::deque<std::string> history;
   // Made by Initialize when the history is on; until then alerts are logged only.
   Ref<System::Mutex> historyMutex;
   bool historyEnabled = true;
   int32_t historySize = 50;
   bool generateCoreDump = false;
};

// The process's alerts.
Alerts& GetAlerts();

// Called once by the application during its start-up with its configuration root.
void InitializeAlerts(const Config::View& root, const RolloverFileLogWriterBuilder& buildWriter);
// Raises an alert at the caller's source location.
void RaiseAlert(const char* text, const char* file, int32_t line);

} // namespace Pelion::Service
