// The placement manager's notification listeners.
#include "qor/csi/kel/placement/PlacementManagerListeners.h"

#include "qor/csi/kel/placement/PlacementClusterConfigReader.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

namespace Csi::Placement {

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::ClusterStateChange;
using Csi::Notifications::CompatListChange;
using Csi::Notifications::DumpStateChange;
using Csi::Notifications::HostStateChange;
using Csi::Notifications::Notification;

// Carries cluster notifications from their lists to the placement manager. Join puts the listener
// on the lists and Leave takes it off; in between, each Handle overload unpacks its notification,
// calls the manager and returns true. Role, configuration and dump changes are passed on one by
// one, while host changes are converted by this function and delivered as one batch. In the
// conversion, only kFlagTrue counts as changed Kessa accessibility; other flag values read as no
// change.
PlacementHostChange ToPlacementHostChange(const HostStateChange& change) {
   PlacementHostChange out;
   out.hostId = change.hostId;
   out.state = change.state.IsSet() ? change.state.GetValue() : -1;
   out.capacityIncreased = change.capacityIncreased;
   out.hasPloxaNetworkInfo = change.ploxaNetworkInfoMap.IsSet();
   out.kessaAccessibilityChanged = change.KessaVmAccessibility == Csi::kFlagTrue;
   out.removed = change.removed;
   return out;
}

PlacementManagerListeners::PlacementManagerListeners(Pelion::Ref<PlacementManagerImpl> manager)
    : manager(std::move(manager)) {}

void PlacementManagerListeners::Join() {
   Notification<ClusterStateChange>::AddListener(this);
   Notification<ClusterConfigChange>::AddListener(this);
   Notification<CompatListChange>::AddListener(this);
   Notification<HostStateChange>::AddListener(this);
   Notification<DumpStateChange>::AddListener(this);
}

void PlacementManagerListeners::Leave() {
   Notification<ClusterStateChange>::RemoveListener(this);
   Notification<ClusterConfigChange>::RemoveListener(this);
   Notification<CompatListChange>::RemoveListener(this);
   Notification<HostStateChange>::RemoveListener(this);
   Notification<DumpStateChange>::RemoveListener(this);
}

bool PlacementManagerListeners::Handle(
    const Pelion::Ref<Notification<ClusterStateChange>>& posted) {
   // Changes are applied in the order posted, so the last role in the notification is the one that
   // stands.
   for (const auto& change : posted->GetChanges()) {
      manager->HandleClusterState(int32_t(change->state));
   }
   return true;
}

bool PlacementManagerListeners::Handle(
    const Pelion::Ref<Notification<ClusterConfigChange>>& posted) {
   for (const auto& change : posted->GetChanges()) {
      // A change without a configuration is skipped whole, its advanced settings included.
      if (change->config) {
         manager->HandleClusterConfig(ReadPlacementClusterConfig(*change->config),
                                      change->settings);
      }
   }
   return true;
}

// The content is not read: one call resets the idle VMs however many changes were posted.
bool PlacementManagerListeners::Handle(const Pelion::Ref<Notification<CompatListChange>>&) {
   manager->HandleCompatListChange();
   return true;
}

bool PlacementManagerListeners::Handle(const Pelion::Ref<Notification<HostStateChange>>& posted) {
   // Collected first so that the manager sees the whole notification at once and can weigh hosts
   // that leave and return in it together, under a single lock.
   std::vector<PlacementHostChange> changes;
   for (const auto& change : posted->GetChanges()) {
      changes.push_back(ToPlacementHostChange(*change));
   }
   manager->ProcessHostStateChange(changes);
   return true;
}

bool PlacementManagerListeners::Handle(const Pelion::Ref<Notification<DumpStateChange>>& posted) {
   for (const auto& change : posted->GetChanges()) {
      // A dump request without a writer has nowhere to print and is passed over.
      if (change->writer) {
         manager->Dump(*change->writer);
      }
   }
   return true;
}

} // namespace Csi::Placement
