// Whether a peer's host id names a host of the cluster.
#pragma once

#include "qor/csi/kel/msgLib/MsgConnection.h"

#include <string>

namespace Csi::Inventory {

// True when `hostId` is in the cluster manager's host list. False for an empty id (a peer that
// has not said hello yet) and while there is no cluster manager. Thread safe.
bool IsClusterHost(const std::string& hostId);

// True when `connection` is the one a slave of this master said its hello on. False while
// there is no cluster manager. Thread safe.
bool IsSlaveConnection(MsgConnection* connection);

} // namespace Csi::Inventory
