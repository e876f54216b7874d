// The agent's log-service manager.
#include "qor/csi/kel/service/LogsvcManager.h"

#include "pelion/core/LogManager.h"
#include "qor/common/ManagedObjectMapper.h"

namespace {

constexpr const char* kId = "kelLogServiceManager";
// Its object lock guards nothing of its own.
constexpr int32_t kObjectLockRank = 0;

Pelion::Ref<LogsvcManager> logsvcManager;

} // namespace

LogsvcManager::LogsvcManager()
    : Ostra::PropertyProviderMixin(kId), KelManagedObject(kId, kObjectLockRank) {}

void LogsvcManager::SetLogLevel(const std::string& name, const std::string& level,
                                const bool& prefix) {
   Pelion::Service::GetDefaultLogManager()->SetLevel(name, level, prefix);
}

void LogsvcManager::GetLoggers(
    const std::string& prefix,
    Pelion::Ref<Ostra::DataArray<Csi::LogsvcManager::LogInfo>>& returned) {
   Pelion::Service::LogManager::LevelList levels;
   Pelion::Service::GetDefaultLogManager()->GetLoggerLevels(prefix, levels);
   returned = new Ostra::DataArray<Csi::LogsvcManager::LogInfo>();
   for (const auto& [name, level] : levels) {
      Pelion::Ref<Csi::LogsvcManager::LogInfo> info(new Csi::LogsvcManager::LogInfo());
      info->SetName(name);
      info->SetLogLevel(level);
      returned->Append(info.Get());
   }
}

namespace Csi {

bool CreateLogsvcManager() {
   if (logsvcManager) {
      // Its start may have registered it; the new one is registered by the next start.
      ManagedObjectMapper::Unregister(logsvcManager.Get());
   }
   logsvcManager = new ::LogsvcManager();
   return true;
}

bool StartLogsvcManager() {
   ManagedObjectMapper::Register(logsvcManager.Get());
   return true;
}

} // namespace Csi
