// The cluster-configuration handler.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

namespace Csi::Inventory {

// Takes the cluster's settings into this manager and the host agent connection, then passes the
// agent VM list to UpdateAgentVms. Only the first change of a notification is read, and an empty
// notification is accepted without effect.
bool InventoryManagerImpl::Handle(
    const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>>&
        notification) {
   if (notification->GetChanges().empty()) {
      return true;
   }
   const Csi::Notifications::ClusterConfigChange& change = *notification->GetChanges().front();
   InvtLog(Pelion::Service::kLogVerbose, "%1 Processing cluster config",
           "[InventoryManagerImpl::Handle]");
   // Without a configuration the former value stays, while the settings below are applied
   // regardless.
   if (change.config) {
      flattenSharesEnabled = change.config->GetLodarFlattenSharesEnabled();
   }
   maskCleanShutdown = change.settings.maskCleanShutdownEnabled;
   HalCnx::SetTiviqSupport(change.settings.enableTiviqSupport);
   // Widened before the multiplication: a setting of 3000 gives 3,000,000,000, which is past the
   // range of a signed 32-bit integer.
   HalCnx::SetTiviqPollTimeout(int64_t(change.settings.tiviqPollTimeout) * 1000000);
   HalCnx::SetMaxObjectUpdates(change.settings.maxWfuObjectUpdates);
   // A null configuration is passed on as well and empties the agent VM map.
   UpdateAgentVms(change.config.Get());
   return true;
}

} // namespace Csi::Inventory
