// The cluster manager as the event manager sees it: this host's id and, on a slave, the
// connection to the master.
#pragma once

#include "qor/csi/kel/service/EventManagerOwner.h"

namespace Csi::Cluster {

// Reads the process's cluster manager at each call, so it may be registered before the
// manager exists and outlives it.
class ClusterManagerEventOwner final : public EventManagerOwner {
public:
   std::string GetHostId() override;
   bool GetMasterConnection(Pelion::Ref<MsgConnection>& out) override;
   bool IsSlaveConnection(MsgConnection* connection) override;
};

// Registers the one owner of the process with the event manager's side.
void RegisterClusterManagerWithEvents();

} // namespace Csi::Cluster
