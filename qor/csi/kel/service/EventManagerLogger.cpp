// The logger of the event manager.
#include "qor/csi/kel/service/EventManagerLogger.h"

#include "qor/common/QorLoggers.h"

namespace Csi {

Pelion::Service::Logger* GetEventManagerLogger() {
   return QorGetModuleLogger("EventManager");
}

} // namespace Csi
