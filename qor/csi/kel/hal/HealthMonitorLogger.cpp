// The logger of the host health monitors.
#include "qor/csi/kel/hal/HealthMonitorLogger.h"

#include "qor/common/QorLoggers.h"

namespace Csi::Monitor {

Pelion::Service::Logger* GetMonitorLogger() {
   return QorGetModuleLogger("Monitor");
}

} // namespace Csi::Monitor
