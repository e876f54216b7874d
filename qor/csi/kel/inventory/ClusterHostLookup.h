// Whether a peer's host id names a host of the cluster.
#pragma once

#include <string>

namespace Csi::Inventory {

// True when `hostId` is in the cluster manager's host list. False for an empty id (a peer that
// has not said hello yet) and while there is no cluster manager. Thread safe.
bool IsClusterHost(const std::string& hostId);

} // namespace Csi::Inventory
