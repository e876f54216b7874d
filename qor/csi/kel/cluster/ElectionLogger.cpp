// The logger of the master election.
#include "qor/csi/kel/cluster/ElectionLogger.h"

#include "qor/common/QorLoggers.h"

namespace Csi::Cluster {

Pelion::Service::Logger* GetElectionLogger() {
   return QorGetModuleLogger("Election");
}

} // namespace Csi::Cluster
