// The start-up step of the notification lists.
#include "qor/csi/notifications/kelNotification/Notifications.h"

#include "gen/tovan/Tovan.h"
#include "pelion/core/Log.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/NotificationListMutex.h"
#include "qor/csi/notifications/kelNotification/NotificationLog.h"

namespace Csi::Notifications {

// Readies the listener lists by fetching the logger and then making one mutex per change type.
// Until a type's mutex exists, its AddListener, RemoveListener and Notify panic in
// NotificationListMutex<T>::Get, so this runs ahead of all three.
bool Init() {
   Pelion::Service::Logger* logger = GetLogger();
   if (logger->level >= Pelion::Service::kLogVerbose) {
      Pelion::Service::Log(logger, Pelion::Service::kLogVerbose,
                           "%1 Setting up the notifications subsystem.", "[Notifications::Init]");
   }
   // The mutex is a static member of a template, so each change type has its own and needs its own
   // line here. A type left out still compiles and panics only when its list is first used. The
   // calls don't depend on each other's order.
   NotificationListMutex<VmStateChange>::Create();
   NotificationListMutex<VmReservationRequest>::Create();
   NotificationListMutex<CompatListChange>::Create();
   NotificationListMutex<IsolationChange>::Create();
   NotificationListMutex<ClusterConfigChange>::Create();
   NotificationListMutex<ClusterMembershipChange>::Create();
   NotificationListMutex<DsStateChange>::Create();
   NotificationListMutex<HostStateChange>::Create();
   NotificationListMutex<VmAppStateChange>::Create();
   NotificationListMutex<VmHeartbeatStateChange>::Create();
   NotificationListMutex<DumpStateChange>::Create();
   NotificationListMutex<ClusterStateChange>::Create();
   NotificationListMutex<CompleteClusterStateChange>::Create();
   NotificationListMutex<ExecutionInterrupt>::Create();
   NotificationListMutex<InitialProtectedList>::Create();
   NotificationListMutex<HostAgentCnxChange>::Create();
   NotificationListMutex<Tovan::Event::Event>::Create();
   NotificationListMutex<KvStoreChange>::Create();
   NotificationListMutex<TiviqStateChange>::Create();
   return true;
}

} // namespace Csi::Notifications
