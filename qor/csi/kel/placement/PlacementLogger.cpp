// The placement and reservation loggers.
#include "qor/csi/kel/placement/PlacementLogger.h"

#include "qor/common/QorLoggers.h"

namespace Csi::Placement {

Pelion::Service::Logger* GetPlacementLogger() {
   return QorGetModuleLogger("Placement");
}

Pelion::Service::Logger* GetVmcpLogger() {
   return QorGetModuleLogger("Vmcp");
}

} // namespace Csi::Placement
