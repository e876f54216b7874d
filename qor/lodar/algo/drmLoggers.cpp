// The scheduler's loggers, made once per process.
#include "qor/lodar/algo/drmLoggers.h"

namespace Lodar {

namespace {

using Pelion::Ref;
using Pelion::Service::Logger;

struct AlgorithmLoggers {
   Ref<Logger> drm;
   Ref<Logger> placement;
   Ref<Logger> storage;
   Ref<Logger> infraUpdate;

   AlgorithmLoggers() {
      // The log manager hands out no logger by name, so "drmLogger" hangs below the default.
      Pelion::Service::CreateLogger(Pelion::Service::GetDefaultLogger(), "drmLogger", drm);
      Pelion::Service::CreateLogger(drm.Get(), "clodarPlmt", placement);
      Pelion::Service::CreateLogger(drm.Get(), "slodarLogger", storage);
      Pelion::Service::CreateLogger(drm.Get(), "infraUpdateHa", infraUpdate);
   }
};

// Never destroyed: the model may log from static destructors of other modules.
AlgorithmLoggers& Loggers() {
   static AlgorithmLoggers* loggers = new AlgorithmLoggers();
   return *loggers;
}

} // namespace

void InitAlgorithmLoggers() {
   Loggers();
}

Logger* GetDrmLogger() {
   return Loggers().drm.Get();
}

Logger* GetPlacementLogger() {
   return Loggers().placement.Get();
}

Logger* GetStorageSchedulerLogger() {
   return Loggers().storage.Get();
}

Logger* GetInfraUpdateLogger() {
   return Loggers().infraUpdate.Get();
}

void GetChildLogger(const std::string& name, Ref<Logger>& out) {
   Pelion::Service::CreateLogger(GetDrmLogger(), name.c_str(), out);
}

} // namespace Lodar
