// The execution logger.
#include "qor/csi/kel/execution/ExecutionLogger.h"

#include "qor/common/QorLoggers.h"

namespace Csi::Execution {

Pelion::Service::Logger* GetExecutionLogger() {
   return QorGetModuleLogger("Execution");
}

} // namespace Csi::Execution
