// The host-state listener of a Kessa datastore record.
#include "qor/csi/kel/cluster/KessaHostStateListener.h"

#include "qor/csi/kel/cluster/ClusterDatastore.h"

namespace Csi::Cluster {

Pelion::Ref<KessaHostStateListener> KessaHostStateListener::Follow(ClusterDatastore& record) {
   Pelion::Ref<KessaHostStateListener> listener(new KessaHostStateListener(record));
   HostNotification::AddListener(listener.Get());
   return listener;
}

void KessaHostStateListener::Detach() {
   {
      std::lock_guard hold(lock);
      record = nullptr;
   }
   HostNotification::RemoveListener(this);
}

bool KessaHostStateListener::Handle(const Pelion::Ref<HostNotification>& notification) {
   using State = ClusterSlave::SlaveState;
   std::vector<ClusterDatastore::HostStateChangeItem> items;
   for (const Pelion::Ref<Notifications::HostStateChange>& change : notification->GetChanges()) {
      ClusterDatastore::HostStateChangeItem item;
      item.hostId = change->hostId;
      item.removed = change->removed;
      const int32_t state = change->state.IsSet() ? *change->state : -1;
      // A number outside the states carries no state.
      if (state >= static_cast<int32_t>(State::Live) &&
          state <= static_cast<int32_t>(State::Isolated)) {
         item.state = static_cast<State>(state);
      }
      item.kessaAccessibilityChanged = change->KessaVmAccessibility == Csi::kFlagTrue;
      items.push_back(std::move(item));
   }
   std::lock_guard hold(lock);
   return record == nullptr || record->Handle(items);
}

} // namespace Csi::Cluster
