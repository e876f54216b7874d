// The logger of the cluster's membership and storage code.
#pragma once

#include "pelion/main/Logger.h"

namespace Csi::Cluster {

// The child "Cluster" of the default logger, kept for the life of the process. Thread safe.
Pelion::Service::Logger* GetClusterLogger();

} // namespace Csi::Cluster
