// The four loggers of the resource scheduler.
#pragma once

#include "pelion/core/Log.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Lodar {

// Makes "drmLogger" and its children "clodarPlmt", "slodarLogger" and "infraUpdateHa".
// Called once by the placement engine; the getters below make them on first use as well, so
// the model never meets a missing logger.
void InitAlgorithmLoggers();

Pelion::Service::Logger* GetDrmLogger();
Pelion::Service::Logger* GetPlacementLogger();
Pelion::Service::Logger* GetStorageSchedulerLogger();
Pelion::Service::Logger* GetInfraUpdateLogger();

// A new logger `name` under "drmLogger".
void GetChildLogger(const std::string& name, Pelion::Ref<Pelion::Service::Logger>& out);

// Writes to "drmLogger" when its level lets `level` through.
template <typename... Args> void DrmLog(int32_t level, const char* format, const Args&... args) {
   Pelion::Service::Logger* logger = GetDrmLogger();
   if (logger->level >= level) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

} // namespace Lodar
