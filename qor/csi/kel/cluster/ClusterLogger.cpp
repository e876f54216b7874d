// The logger of the cluster's membership and storage code.
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include "qor/common/QorLoggers.h"

namespace Csi::Cluster {

Pelion::Service::Logger* GetClusterLogger() {
   return QorGetModuleLogger("Cluster");
}

} // namespace Csi::Cluster
