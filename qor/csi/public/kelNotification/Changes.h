// The change records that travel through the notification lists. Their owners (the inventory,
// the cluster manager, the policies, the execution manager) give them their contents; the lists
// need of them only that they are counted objects.
#pragma once

#include "pelion/main/ObjectImpl.h"

namespace Csi::Notifications {

// The base of the change records that also travel as agent messages.
class Change : public Pelion::ObjectImpl {};

class VmStateChange : public Change {};
class VmReservationRequest : public Change {};
class CompatListChange : public Change {};
class IsolationChange : public Pelion::ObjectImpl {};
class ClusterConfigChange : public Change {};
class ClusterMembershipChange : public Pelion::ObjectImpl {};
class DsStateChange : public Change {};
class HostStateChange : public Change {};
class VmAppStateChange : public Change {};
class VmHeartbeatStateChange : public Change {};
class DumpStateChange : public Pelion::ObjectImpl {};
class ClusterStateChange : public Pelion::ObjectImpl {};
class CompleteClusterStateChange : public Pelion::ObjectImpl {};
class ExecutionInterrupt : public Change {};
class InitialProtectedList : public Pelion::ObjectImpl {};
class HostAgentCnxChange : public Pelion::ObjectImpl {};
class KvStoreChange : public Pelion::ObjectImpl {};
class TiviqStateChange : public Pelion::ObjectImpl {};

} // namespace Csi::Notifications
