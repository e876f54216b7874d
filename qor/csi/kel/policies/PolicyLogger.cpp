// The policies' logger.
#include "qor/csi/kel/policies/PolicyLogger.h"

#include "qor/common/QorLoggers.h"

namespace Csi::Policies {

Pelion::Service::Logger* GetPolicyLogger() {
   return QorGetModuleLogger("Policy");
}

} // namespace Csi::Policies
