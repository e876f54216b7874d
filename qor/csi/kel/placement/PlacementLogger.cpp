// The placement and reservation loggers.
#include "qor/csi/kel/placement/PlacementLogger.h"

#include "qor/common/QorLoggers.h"

namespace Csi::Placement {

// Looked up once: every entry asks for its logger, also when its level is off.
Pelion::Service::Logger* GetPlacementLogger() {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("Placement");
   return logger;
}

Pelion::Service::Logger* GetVmcpLogger() {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("Vmcp");
   return logger;
}

} // namespace Csi::Placement
