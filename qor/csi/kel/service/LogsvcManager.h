// The agent's log-service manager: API clients read and change the levels of the agent's
// loggers at run time through the application's log manager.
#pragma once

#include "gen/csi/LogsvcManager.h"
#include "gen/csi/LogsvcManager/LogInfo.h"
#include "qor/csi/kel/service/KelManagedObject.h"

#include <string>

class LogsvcManager : public virtual Csi::LogsvcManager, public KelManagedObject {
public:
   LogsvcManager();

   // The logger `name`, or with `prefix` every logger whose name begins with it, now and
   // later; an empty level changes nothing.
   void SetLogLevel(const std::string& name, const std::string& level, const bool& prefix) override;
   // The loggers whose names begin with `prefix`, sorted by name; never null.
   void GetLoggers(const std::string& prefix,
                   Pelion::Ref<Ostra::DataArray<Csi::LogsvcManager::LogInfo>>& returned) override;
};

namespace Csi {

// Makes the process's log-service manager "kelLogServiceManager", releasing an earlier one.
// Always true; a start step.
bool CreateLogsvcManager();
// Registers it with the object mapper so that calls reach it. Always true.
bool StartLogsvcManager();

} // namespace Csi
