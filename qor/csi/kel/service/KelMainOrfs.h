// The datastore utilities of the daemon: what the cluster manager verifies its datastore locks
// and reads the ORFS heartbeat region with.
#pragma once

#include "qor/csi/kel/cluster/OrfsUtils.h"

// The process's utilities, made and installed (Csi::Cluster::SetOrfsUtils) on the first call;
// they load the kernel's user library once the local host agent is connected and live as long
// as the process.
Csi::Cluster::OrfsUtils* Kel_InstallOrfsUtils();
